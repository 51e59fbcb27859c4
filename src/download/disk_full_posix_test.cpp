// A disk that fills up while files are staged, shown with the process's file
// size limit: every write beyond it fails as a full disk does.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "download/download_test_support.h"

namespace orn::Updater {
namespace {

using test::noise;
using test::sha256_hex;

// Lowers the file size limit for its lifetime; writes past it fail (EFBIG)
// instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

class DiskFullTest : public test::DownloadFixture {};

TEST_F(DiskFullTest, AFullDiskKeepsWhatIsVerifiedAndTheNextRunGoesOn) {
    limits().max_file_size = 10000;
    // a and b come in bulk, c and big one by one; big does not fit.
    const std::string a = noise(3000, 1), b = noise(4000, 2), c = noise(20000, 4),
                      big = noise(400000, 3);
    want("a", a);
    want("b", b);
    want("c", c);
    want("d/big", big);
    for (const std::string* content : {&a, &b, &c, &big}) publish(*content, true);
    // One transfer at a time, so that c is complete before big fails: a file
    // error drops the transfers still under way.
    objects.set_connections(1);
    stage.prepare_download(true);
    {
        FileSizeLimit limit(200000);
        try {
            stage.download_files("update");
            FAIL() << "no error";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("big"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(recorded("a"));
    EXPECT_TRUE(recorded("b"));
    EXPECT_TRUE(recorded("c")) << "a row of the failed loop was rolled back";
    EXPECT_FALSE(is_staged("d/big")) << "a half-written file was left";
    EXPECT_FALSE(base.exists("_downloads/d"));

    const size_t posts_before = posts(0) + posts(1);
    stage.prepare_download(true);
    stage.download_files("update");
    EXPECT_EQ(staged("d/big"), big);
    EXPECT_TRUE(
        controller.logged("To download: " + std::to_string(big.size()) + " bytes in 1 files"));
    EXPECT_EQ(posts(0) + posts(1), posts_before) << "staged files were asked for again";
    EXPECT_EQ(staged("c"), c);
}

// The worker that unpacks a large object meets the full disk: the download
// fails with the file error as an inline write does, and no partial file is
// left, on either path.
TEST_F(DiskFullTest, AFullDiskMetByTheWorkerOfALargeObjectEndsItsDownload) {
    const std::string big = noise(ObjectUnpacker::kThreadedFrom * 6, 8);
    want("big", big);
    publish(big, true);
    plan();
    {
        FileSizeLimit limit(ObjectUnpacker::kThreadedFrom * 3 / 2);
        EXPECT_THROW(objects.download_object(servers[0]->download_base(), sha256_hex(big),
                                             base / "object", big.size()),
                     FileError);
        EXPECT_FALSE(base.exists("object"));
        EXPECT_THROW(objects.normal_download(), FileError);
        EXPECT_FALSE(is_staged("big"));
        EXPECT_FALSE(recorded("big"));
    }
    plan();
    objects.normal_download();
    EXPECT_EQ(staged("big"), big);
}

}  // namespace
}  // namespace orn::Updater
