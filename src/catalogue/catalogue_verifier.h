// Whether a catalogue may be trusted: a detached Ed25519 signature over its
// exact bytes by one of the trusted keys, and the claims it makes about
// itself (the branch it belongs to, a serial number that only grows, an
// expiry time), checked against what this installation asked for and has
// already seen.
//
// The trust root is the keys built into the program (ZYT_TRUSTED_KEYS) plus
// those of an installation's key file. With no key at all every catalogue is
// refused, unless the verifier was made with UnsignedCatalogues::accepted
// (the build option ZYT_ALLOW_UNSIGNED, or a unit test that says so).
//
// Holds no handles; const member functions are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/trust_policy.h"
#include "platform/path.h"

namespace orn::Updater {

// The catalogue keys the verifier reads; older updaters ignore them.
inline constexpr const char* kCatalogueBranchKey = "branch";
inline constexpr const char* kCatalogueSerialKey = "serial";
inline constexpr const char* kCatalogueExpiresKey = "expires";  // seconds since 1970, UTC

using PublicKey = std::array<unsigned char, 32>;

// What a catalogue says about itself, read only once its signature holds.
struct CatalogueClaims {
    std::string branch;
    uint64_t serial = 0;
    int64_t expires = 0;
};

struct CatalogueVerdict {
    bool accepted = false;
    std::string reason;  // why it was refused; empty when accepted
    CatalogueClaims claims;
};

class CatalogueVerifier {
  public:
    // No key, or `keys`, with the build's policy for the keyless case.
    CatalogueVerifier() = default;
    explicit CatalogueVerifier(std::vector<PublicKey> keys) : keys_(std::move(keys)) {}
    // An explicit policy: production code takes the build's; tests that serve
    // unsigned catalogues pass UnsignedCatalogues::accepted.
    CatalogueVerifier(std::vector<PublicKey> keys, UnsignedCatalogues policy)
        : keys_(std::move(keys)), unsigned_policy_(policy) {}

    // Keys in hex (64 digits each), separated by ';', commas, blanks or line
    // ends; lines starting with '#' are comments. std::invalid_argument
    // ("line N: Not a public key ...") for anything else, so a damaged key list never quietly turns
    // checking off.
    static std::vector<PublicKey> parse_keys(std::string_view text);
    // The built-in keys plus those of `key_file` when it exists (FileError
    // when it exists but cannot be read, invalid_argument naming the file and
    // the line when malformed).
    static CatalogueVerifier with_key_file(const PathString& key_file,
                                           UnsignedCatalogues policy = build_unsigned_policy());

    // True when there is at least one trusted key.
    bool enabled() const { return !keys_.empty(); }
    // No key and no permission to read unsigned catalogues: nothing may be
    // fetched at all.
    bool refuses_everything() const {
        return keys_.empty() && unsigned_policy_ == UnsignedCatalogues::refused;
    }
    UnsignedCatalogues unsigned_policy() const { return unsigned_policy_; }

    // Checks `catalogue` (the exact bytes that will be parsed) against
    // `signature` (128 hex digits, blanks around them allowed), then its
    // claims: branch equal to `branch`, serial not below `highest_serial`,
    // `now` (seconds since 1970) before its expiry. Without a key: accepted
    // at once when unsigned catalogues are allowed, else refused.
    CatalogueVerdict verify(std::string_view catalogue, std::string_view signature,
                            const std::string& branch, uint64_t highest_serial, int64_t now) const;

  private:
    std::vector<PublicKey> keys_;
    UnsignedCatalogues unsigned_policy_ = build_unsigned_policy();
};

}  // namespace orn::Updater
