/*
 * Runs CatalogueVerifier against real Ed25519 signatures made with libsodium, using key pairs
 * generated afresh in each test. A table of cases signs a catalogue, may alter it afterwards, and
 * checks either the refusal text or the claims returned. Separate tests cover malformed
 * signatures, a verifier without keys, several keys and the parsing of key lists. Time comes from
 * a constant, so expiry results do not depend on the clock.
 */
#include "catalogue/catalogue_verifier.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace orn::Updater {
namespace {

// sodium_init has to succeed before keys are made. It returns 1 when the library is already
// initialised, as happens from the second pair on, so the check is for 0 or more.
struct KeyPair {
    PublicKey pk;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk);
    }
    // The newline after the 128 hex digits makes each accepted case also show that blanks around a
    // signature are tolerated.
    std::string sign(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk);
        char hex[2 * crypto_sign_BYTES + 1];
        sodium_bin2hex(hex, sizeof hex, sig, sizeof sig);
        return std::string(hex) + "\n";
    }
    std::string hex() const {
        // 32 key bytes give 64 hex digits, and sodium_bin2hex adds a terminating NUL.
        char out[65];
        sodium_bin2hex(out, sizeof out, pk.data(), pk.size());
        return out;
    }
};

constexpr int64_t kNow = 1'800'000'000;

// The claims are spliced in after the last member, so a non-empty text must begin with a comma. An
// empty one still leaves valid JSON, just without claims.
std::string catalogue(const std::string& claims) {
    return R"({"download_url": ["http://d/"], "versions2": [])" + claims + "}";
}
// Expires 100 seconds after kNow, so the expiry check passes unless a case brings its own text.
const std::string kGood = catalogue(R"(, "branch": "release", "serial": 7, "expires": 1800000100)");

struct Case {
    const char* name;
    std::string text;        // the catalogue delivered
    bool signed_by_trusted;  // else by another key
    bool tamper;             // one byte changed after signing
    std::string branch;
    uint64_t highest_serial;
    const char* refusal;  // part of the reason; null: accepted
};

class CatalogueVerifierCases : public ::testing::TestWithParam<Case> {};

TEST_P(CatalogueVerifierCases, AcceptsOnlyASignedFreshCatalogueOfTheBranch) {
    const Case& c = GetParam();
    KeyPair trusted, other;
    const CatalogueVerifier verifier({trusted.pk});
    std::string signature = (c.signed_by_trusted ? trusted : other).sign(c.text);
    std::string delivered = c.text;
    if (c.tamper) delivered[delivered.find("http://d/") + 7] = 'e';
    CatalogueVerdict v = verifier.verify(delivered, signature, c.branch, c.highest_serial, kNow);
    if (c.refusal) {
        EXPECT_FALSE(v.accepted);
        EXPECT_NE(v.reason.find(c.refusal), std::string::npos) << v.reason;
    } else {
        EXPECT_TRUE(v.accepted) << v.reason;
        // These fixed values match kGood, so a new accepting row must deliver a catalogue with the
        // same claims.
        EXPECT_EQ(v.claims.branch, "release");
        EXPECT_EQ(v.claims.serial, 7u);
        EXPECT_EQ(v.claims.expires, 1800000100);
    }
}

// Two rows sit on a boundary: serial 7 against a highest serial of 7 is accepted, while an expiry
// equal to kNow already counts as expired.
INSTANTIATE_TEST_SUITE_P(
    Verify, CatalogueVerifierCases,
    ::testing::Values(
        Case{"Good", kGood, true, false, "release", 3, nullptr},
        Case{"SameSerialAgain", kGood, true, false, "release", 7, nullptr},
        Case{"OtherKey", kGood, false, false, "release", 0, "not signed by a trusted key"},
        Case{"ChangedAfterSigning", kGood, true, true, "release", 0, "not signed by a trusted key"},
        Case{"OtherBranch", kGood, true, false, "beta", 0, "belongs to branch \"release\""},
        Case{"Rollback", kGood, true, false, "release", 8, "older than the accepted serial 8"},
        Case{"Expired", catalogue(R"(, "branch": "release", "serial": 7, "expires": 1800000000)"),
             true, false, "release", 0, "expired"},
        Case{"NoClaims", catalogue(""), true, false, "release", 0, "without a usable branch"},
        Case{"SerialNotANumber",
             catalogue(R"(, "branch": "release", "serial": "x", "expires": 1800000100)"), true,
             false, "release", 0, "without a usable branch"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CatalogueVerifier, RefusesASignatureThatIsNoSignature) {
    KeyPair trusted;
    const CatalogueVerifier verifier({trusted.pk});
    // In order: nothing, text that is not hex, a signature cut to 100 digits, and a full one
    // followed by a newline and two more digits.
    for (std::string sig : {std::string(), std::string("zz"), trusted.sign(kGood).substr(0, 100),
                            trusted.sign(kGood) + "00"}) {
        CatalogueVerdict v = verifier.verify(kGood, sig, "release", 0, kNow);
        EXPECT_FALSE(v.accepted) << sig;
        EXPECT_EQ(v.reason, "no valid signature");
    }
}

TEST(CatalogueVerifier, WithoutKeysFollowsTheUnsignedPolicy) {
    // Only a build with ZYT_ALLOW_UNSIGNED (or a test that says so, as here)
    // reads a catalogue that nothing vouches for.
    const CatalogueVerifier refusing({}, UnsignedCatalogues::refused);
    EXPECT_TRUE(refusing.refuses_everything());
    CatalogueVerdict v = refusing.verify(kGood, "", "release", 0, kNow);
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(v.reason, "no trusted key to verify it with");

    const CatalogueVerifier accepting({}, UnsignedCatalogues::accepted);
    EXPECT_FALSE(accepting.enabled());
    EXPECT_FALSE(accepting.refuses_everything());
    // Neither the absent claims nor the highest serial of 99 matters here, because acceptance
    // without a key comes before the claims are looked at.
    EXPECT_TRUE(accepting.verify(catalogue(""), "", "release", 99, kNow).accepted);

    // A key makes the policy irrelevant: an unsigned catalogue is refused.
    KeyPair a;
    const CatalogueVerifier keyed({a.pk}, UnsignedCatalogues::accepted);
    EXPECT_FALSE(keyed.verify(kGood, "", "release", 0, kNow).accepted);

    // Compared with the build's function and not a fixed value, so it holds with either setting of
    // the option.
    EXPECT_EQ(CatalogueVerifier().unsigned_policy(), build_unsigned_policy());
}

TEST(CatalogueVerifier, AnyOfSeveralKeysMaySign) {
    KeyPair a, b;
    const CatalogueVerifier verifier(CatalogueVerifier::parse_keys(a.hex() + ";" + b.hex()));
    // The second key in the list is tried first, so stopping at the first key that does not match
    // would fail here.
    EXPECT_TRUE(verifier.verify(kGood, b.sign(kGood), "release", 0, kNow).accepted);
    EXPECT_TRUE(verifier.verify(kGood, a.sign(kGood), "release", 0, kNow).accepted);
}

TEST(CatalogueVerifier, KeyListsAreReadStrictly) {
    KeyPair a, b;
    EXPECT_EQ(CatalogueVerifier::parse_keys("").size(), 0u);
    EXPECT_EQ(
        CatalogueVerifier::parse_keys("# studio keys\n" + a.hex() + "\r\n\n  " + b.hex() + "  \n")
            .size(),
        2u);
    EXPECT_EQ(CatalogueVerifier::parse_keys(a.hex() + ", " + b.hex()).size(), 2u);
    // A damaged list must not quietly switch checking off.
    EXPECT_THROW(CatalogueVerifier::parse_keys(a.hex().substr(1)), std::invalid_argument);
    // One digit too many; the next line keeps the length at 64 but puts in a letter that is not
    // hex.
    EXPECT_THROW(CatalogueVerifier::parse_keys(a.hex() + "0"), std::invalid_argument);
    EXPECT_THROW(CatalogueVerifier::parse_keys("g" + a.hex().substr(1)), std::invalid_argument);
}

}  // namespace
}  // namespace orn::Updater
