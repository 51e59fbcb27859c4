// Linux only: needs the Linux reference server.
// normal_download() with several transfers at once, against real servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "download/download_test_support.h"
#include "download/object_downloader.h"
#include "platform/file_system.h"

namespace orn::Updater {
namespace {

using test::gzip;
using test::noise;
using test::sha256_hex;

class ConcurrentDownloadTest : public test::DownloadFixture {
  protected:
    // Replaces the servers by `count` servers that answer after a delay, so
    // that transfers overlap.
    void slow_servers(int count, unsigned latency_ms) {
        servers.clear();
        sources.servers.clear();
        for (int i = 0; i < count; ++i) {
            Server::ServerOptions o;
            o.latency_ms = latency_ms;
            servers.push_back(std::make_unique<test::ServerFixture>(o));
            sources.servers.push_back(servers.back()->download_base());
        }
    }

    // `count` files of 1 to 64 KiB, every other one served compressed;
    // returns the names, smallest first, and adds the bytes sent to `sent`.
    std::vector<std::string> many_files(int count, uint64_t* sent) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::string content =
                noise(1024 + static_cast<size_t>(i) * 63 * 1024 / count, static_cast<uint32_t>(i));
            const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
            want(name, content);
            publish(content, i % 2 == 1);
            *sent += i % 2 == 1 ? gzip(content).size() : content.size();
            contents.push_back(content);
            names.push_back(name);
        }
        return names;
    }

    // Every file in the downloads folder, relative, '/' separated.
    std::set<std::string> files_in_folder() {
        std::set<std::string> out;
        const std::filesystem::path root(staged_path(""));
        if (!std::filesystem::exists(root)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).generic_string());
        }
        return out;
    }

    std::vector<std::string> contents;
};

TEST_F(ConcurrentDownloadTest, ManyObjectsAreFetchedAtOnceAndAllVerified) {
    slow_servers(1, 50);
    uint64_t sent = 0;
    const std::vector<std::string> names = many_files(40, &sent);
    plan();
    controller.begin_task("Downloading update...", true, sent, true);
    objects.normal_download();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(recorded(names[i]));
        EXPECT_TRUE(staged(names[i]) == contents[i]);
    }
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 40);
    EXPECT_EQ(gets(0), 40u);
    // Progress counts what arrived, summed over the transfers.
    ASSERT_FALSE(controller.fractions.empty());
    EXPECT_DOUBLE_EQ(controller.fractions.back(), 1.0);
    EXPECT_LE(servers[0]->server().peak_requests(), TransferPool::kDefaultLimit);
    EXPECT_GT(servers[0]->server().peak_requests(), 1u);
}

TEST_F(ConcurrentDownloadTest, TheConnectionLimitHolds) {
    slow_servers(1, 30);
    uint64_t sent = 0;
    const std::vector<std::string> names = many_files(12, &sent);
    objects.set_connections(3);
    plan();
    objects.normal_download();
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), 12);
    EXPECT_LE(servers[0]->server().peak_requests(), 3u);
}

TEST_F(ConcurrentDownloadTest, OnlyTheObjectTheFirstServerLacksComesFromTheSecond) {
    uint64_t sent = 0;
    const std::vector<std::string> names = many_files(20, &sent);
    // The largest file is started last, after every other file has been
    // started on the first server.
    const std::string lacking = sha256_hex(contents.back());
    servers[0]->set_faults("status 404 " + lacking);
    plan();
    objects.normal_download();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(staged(names[i]) == contents[i]);
    EXPECT_EQ(gets(0), 20u);
    const auto second = requests(1, "GET");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].path, "/zyt/objects/" + lacking.substr(0, 2) + "/" + lacking);
}

TEST_F(ConcurrentDownloadTest, BadObjectsAreDeletedWhileTheOthersSucceed) {
    uint64_t sent = 0;
    const std::vector<std::string> names = many_files(12, &sent);
    const std::string corrupt = sha256_hex(contents[3]);
    const std::string truncated = sha256_hex(contents[8]);
    for (auto& s : servers) s->set_faults("wrong-content " + corrupt);
    servers[0]->set_faults("wrong-content " + corrupt + "\ntruncate 500 " + truncated);
    plan();
    objects.normal_download();  // one file no server has is allowed
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(recorded(names[i]), i != 3);
        EXPECT_EQ(is_staged(names[i]), i != 3);
        if (i != 3) {
            EXPECT_TRUE(staged(names[i]) == contents[i]);
        }
    }
    // The two bad ones were tried again on the second server.
    std::set<std::string> asked;
    for (const auto& r : requests(1, "GET")) asked.insert(r.path.substr(r.path.size() - 64));
    EXPECT_TRUE(asked.count(corrupt) && asked.count(truncated));
    EXPECT_EQ(files_in_folder().size(), 11u);
}

TEST_F(ConcurrentDownloadTest, ACancelStopsEveryTransferAndLeavesNoPartialFile) {
    uint64_t sent = 0;
    const std::vector<std::string> names = many_files(10, &sent);
    const std::string big = noise(3 << 20, 99);
    want("big", big);
    publish(big);
    // Never finishes: only the cancel ends the call.
    for (auto& s : servers) s->set_faults("stall 1000 " + sha256_hex(big));
    controller.cancel_after_progress = 3;
    plan();
    EXPECT_THROW(objects.normal_download(), UserCancelled);

    // Whatever is in the folder is recorded and whole; the rest is gone.
    const std::set<std::string> present = files_in_folder();
    EXPECT_FALSE(present.count("big"));
    for (const std::string& name : present) {
        EXPECT_TRUE(recorded(name)) << name;
    }
    EXPECT_EQ(count("SELECT COUNT() FROM downloaded"), static_cast<int64_t>(present.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        if (present.count(names[i])) {
            EXPECT_TRUE(staged(names[i]) == contents[i]) << names[i];
        }
    }
}

}  // namespace
}  // namespace orn::Updater
