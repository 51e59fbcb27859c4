/*
 * Runs check_hash against real files to pin down which digests match, which names and file kinds
 * count as changed, and that a cancel leaves as an exception and not as a false result.
 */
#include "install/file_verifier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/installation_fixture.h"

namespace orn::Updater {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

// A verifier on an installation of its own.
class CheckHashTest : public test::InstallationFixture {
  protected:
    FileVerifier verifier{controller, tree};
};

TEST_F(CheckHashTest, ComparesTheExactLowercaseDigest) {
    base.write("f", "hello");
    const std::string hex = sha256_hex("hello");
    EXPECT_TRUE(verifier.check_hash("f", hex));
    std::string upper = hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(verifier.check_hash("f", upper));
    EXPECT_FALSE(verifier.check_hash("missing", hex));
    fs::create_directories(base / "d");
    EXPECT_FALSE(verifier.check_hash("d", hex));  // a directory cannot be read
    // d exists and f has this digest, so the false comes from how the name is written, not from
    // the content.
    EXPECT_FALSE(verifier.check_hash("d/../f", hex));
}

TEST_F(CheckHashTest, CancellationPassesThrough) {
    base.write("f", "hello");
    // Cancelled up front, so hash_of meets it at the sleep(0) ahead of its first read; check_hash
    // catches only std::runtime_error.
    controller.cancel();
    EXPECT_THROW(verifier.check_hash("f", sha256_hex("hello")), UserCancelled);
}

#if defined(ZYT_POSIX)  // symbolic links made with symlink(2)
class LinkedVerifierTest : public test::LinkedInstall<test::InstallationFixture> {
  protected:
    FileVerifier verifier{controller, tree};
};

TEST_F(LinkedVerifierTest, HashIsNeverTakenThroughALink) {
    // The control: the same call succeeds on a file with no link involved.
    EXPECT_TRUE(verifier.check_hash("plain.txt", sha256_hex("plain")));
    EXPECT_FALSE(verifier.check_hash("bin/tool", sha256_hex("tool binary")));
    EXPECT_FALSE(verifier.check_hash("data/x.dat", sha256_hex("x data")));
}
#endif  // ZYT_POSIX

}  // namespace
}  // namespace orn::Updater
