// Keys made by zyt_publish keygen, and the signed catalogue a publication
// leaves in the store, checked with libsodium as the updater checks them.
#include "signing.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>

#include "config/json.h"
#include "platform/file_system.h"
#include "publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orn::Publish {
namespace {

using orn::test::TempDir;

// Decodes both hex strings and checks the signature directly with libsodium, independently of the
// code under test. Malformed hex or a wrong length gives false, just like a bad signature.
bool verifies(const std::string& message, const std::string& sig_hex, const std::string& pk_hex) {
    unsigned char sig[crypto_sign_BYTES], pk[crypto_sign_PUBLICKEYBYTES];
    size_t n = 0;
    // The "\n" lists characters to skip, which admits the line end that sign_detached appends. The
    // public key below is decoded without such a list, so a stray line end there makes the check
    // fail.
    if (sodium_hex2bin(sig, sizeof sig, sig_hex.data(), sig_hex.size(), "\n", &n, nullptr) != 0 ||
        n != sizeof sig)
        return false;
    if (sodium_hex2bin(pk, sizeof pk, pk_hex.data(), pk_hex.size(), nullptr, &n, nullptr) != 0 ||
        n != sizeof pk)
        return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk) == 0;
}

TEST(Keygen, SecretKeyIsPrivateAndNeverOverwritten) {
    TempDir dir;
    // A permissive umask must not widen the file.
    const mode_t old = umask(0);
    // The child process inherits the umask of 0 set above, so the file's mode depends on the
    // publisher alone.
    orn::test::ProgramResult r =
        orn::test::run_program({ZYT_PUBLISH_EXE, "keygen", "--out", dir / "studio.key"});
    // Restored before the first assertion, because a failing ASSERT returns from the test and
    // would leave the umask at 0 for later tests.
    umask(old);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The first line of the output is the public key: 32 bytes as 64 hex digits.
    const std::string pk = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(pk.size(), 64u);
    // Reading the key back from the file proves that the stored secret belongs to the printed
    // public key.
    EXPECT_EQ(public_key_of(dir / "studio.key"), pk);
    struct stat st {};
    ASSERT_EQ(stat((dir / "studio.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second run must fail and also leave the content alone; the exit code by itself would not
    // show a truncated file.
    const std::string before = dir.read("studio.key");
    r = orn::test::run_program({ZYT_PUBLISH_EXE, "keygen", "--out", dir / "studio.key"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("studio.key"), before);
}

TEST(Keygen, SignaturesCoverTheExactBytes) {
    TempDir dir;
    const std::string pk = generate_key_pair(dir / "k");
    const std::string sig = sign_detached(dir / "k", "catalogue bytes");
    EXPECT_TRUE(verifies("catalogue bytes", sig, pk));
    // Differs from the signed message only in the case of its last letter.
    EXPECT_FALSE(verifies("catalogue byteS", sig, pk));
    dir.write("bad", "not a key\n");
    EXPECT_THROW(sign_detached(dir / "bad", "x"), std::runtime_error);
}

// Sets up a minimal release, its metadata and a fresh key, with options that publish them signed
// to the branch "beta". Tests change `options` before calling publish().
class SignedPublish : public ::testing::Test {
  protected:
    SignedPublish() {
        dir.write("release/base/common/bin/game", "game");
        dir.write("meta.json", R"({"version": "1.0", "launch": "bin/game"})");
        public_key = generate_key_pair(dir / "k");
        options.store = dir / "store";
        options.branch = "beta";
        options.release_dir = dir / "release";
        options.metadata_file = dir / "meta.json";
        options.download_urls = {"http://d/"};
        options.sign_key = dir / "k";
        options.expires_days = 2;
    }
    // Both helpers read the store anew on each call, so after a second publish() they return the
    // new content.
    std::string catalogue() const { return dir.read("store/versions/beta"); }
    std::string signature() const { return dir.read("store/versions/beta.sig"); }

    TempDir dir;
    std::string public_key;
    PublishOptions options;
};

TEST_F(SignedPublish, CatalogueIsSignedAndNamesBranchSerialAndExpiry) {
    publish(options);
    EXPECT_TRUE(verifies(catalogue(), signature(), public_key));
    Updater::JsonRoot first = Updater::parse_json(catalogue());
    EXPECT_EQ(Updater::json_string(Updater::json_child(first.get(), "branch")), "beta");
    EXPECT_EQ(Updater::json_require_uint64(Updater::json_child(first.get(), "serial")), 1u);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const uint64_t expires =
        Updater::json_require_uint64(Updater::json_child(first.get(), "expires"));
    // Two days are 172800 seconds; the five seconds of slack either way absorb the time between
    // the publication and the clock reading above.
    EXPECT_GE(expires, uint64_t(now) + 2 * 86400 - 5);
    EXPECT_LE(expires, uint64_t(now) + 2 * 86400 + 5);

    // Every publication of the branch raises the serial, the same version too.
    publish(options);
    Updater::JsonRoot second = Updater::parse_json(catalogue());
    EXPECT_EQ(Updater::json_require_uint64(Updater::json_child(second.get(), "serial")), 2u);
    // The catalogue changed with its serial, so the signature must have been renewed along with
    // it.
    EXPECT_TRUE(verifies(catalogue(), signature(), public_key));
}

TEST_F(SignedPublish, UnsignedPublicationRemovesTheStaleSignature) {
    publish(options);
    // An empty key path asks for an unsigned publication. The old signature would no longer match
    // the rewritten catalogue, so it has to disappear.
    options.sign_key.clear();
    publish(options);
    EXPECT_FALSE(path_exists(dir / "store/versions/beta.sig"));
}

TEST_F(SignedPublish, UnreadableKeyFailsBeforeTheStoreIsTouched) {
    options.sign_key = dir / "missing.key";
    EXPECT_THROW(publish(options), std::runtime_error);
    // The missing folder shows that the key is checked before anything is written under versions/.
    EXPECT_FALSE(path_exists(dir / "store/versions"));
}

}  // namespace
}  // namespace orn::Publish
