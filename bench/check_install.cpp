// Installation check of 100,000 small registered files, against peers run
// in the same process on the same tree:
//   1. check_install of an unchanged installation (size and time match, no
//      file is read) against `find <dir> -type f -printf '%s %T@\n'`;
//   2. check_install with every filetime cleared (every file hashed), in
//      MB/s, against `sha256sum` over the same files (through xargs).
// Both sides read from a warm page cache; each figure is the best of a few
// rounds.
//
// Usage: bench_check_install [--small | file_count]
//   --small: 10,000 files.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/streams.h"

namespace {

namespace fs = std::filesystem;
using orn::Updater::Engine;
using orn::Updater::SQLite3;

constexpr int kRounds = 3;
constexpr int kFilesPerDir = 1000;

// Lays out `count` files of 64 to 4159 bytes under base/data and registers
// each with its size, hash and current time. Returns the total bytes.
uint64_t build_installation(Engine& engine, const std::string& base, int count) {
    uint64_t total = 0;
    bench::RandomWords random;
    std::string content;
    SQLite3::Transaction transaction(engine.installation().db.sql(), false);
    SQLite3::Statement insert(engine.installation().db.sql(),
                              "INSERT INTO installed(filename, filesize, filehash, filetime, "
                              "module) VALUES (?, ?, ?, ?, 'core')");
    for (int i = 0; i < count; ++i) {
        const std::string dir = "data/d" + std::to_string(i / kFilesPerDir) + "/";
        if (i % kFilesPerDir == 0) fs::create_directories(base + "/" + dir);
        content.assign(64 + (random.next() % 4096), static_cast<char>('a' + i % 26));
        const std::string name = dir + "f" + std::to_string(i) + ".dat";
        const std::string path = base + "/" + name;
        {
            orn::FileWriter out(path, orn::FileWriter::create);
            out.write(content.data(), content.size());
            out.close();
        }
        orn::Sha256 hash;
        hash.update(content.data(), content.size());
        uint64_t time = 0;
        orn::get_file_info(path, nullptr, &time);
        insert.bind_text(name)
            .bind_int64(static_cast<int64_t>(content.size()))
            .bind_text(orn::Sha256::to_hex(hash.finish()))
            .bind_int64(static_cast<int64_t>(time));
        insert.step();
        insert.reset();
        total += content.size();
    }
    insert.finalize();
    transaction.commit();
    return total;
}

// What `command` prints (through /bin/sh), or "" when it cannot run.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int count = small ? 10000 : argc > 1 ? std::atoi(argv[1]) : 100000;
    const fs::path root = fs::temp_directory_path() /
                          ("zyt-bench-check-" + std::to_string(orn::current_process_id()));
    const std::string base = root.string();
    fs::create_directories(root);

    bench::QuietController controller;
    uint64_t bytes = 0;
    double ours_fast = 1e9, find_fast = 1e9, ours_hash = 1e9, peer_hash = 1e9;
    uint32_t changed = 0;
    {
        Engine engine(controller);
        engine.set_base_dir(base);
        engine.open_db();
        std::printf("building %d files...\n", count);
        bytes = build_installation(engine, base, count);

        const std::string find_cmd =
            "find '" + base + "/data' -type f -printf '%s %T@\\n' > /dev/null";
        // Warms the cache for both sides, and shows find sees every file.
        const std::string listed = shell_output("find '" + base + "/data' -type f | wc -l");
        if (std::atoi(listed.c_str()) != count) {
            std::fprintf(stderr, "find listed %s files, not %d\n", listed.c_str(), count);
            return 1;
        }
        for (int r = 0; r < kRounds; ++r) {
            find_fast = std::min(find_fast, bench::run_shell(find_cmd));
            const auto start = bench::Clock::now();
            changed += engine.check_install();
            ours_fast = std::min(ours_fast, bench::seconds_since(start));
        }

        const std::string sum_cmd =
            "cd '" + base + "' && find data -type f -print0 | xargs -0 sha256sum > /dev/null";
        bench::run_shell(sum_cmd);
        for (int r = 0; r < kRounds; ++r) {
            peer_hash = std::min(peer_hash, bench::run_shell(sum_cmd));
            engine.installation().db.sql().exec("UPDATE installed SET filetime = NULL");
            const auto start = bench::Clock::now();
            changed += engine.check_install();
            ours_hash = std::min(ours_hash, bench::seconds_since(start));
        }
        engine.close_db();
    }
    fs::remove_all(root);

    if (changed != 0) {
        std::fprintf(stderr, "check found %u changed files in an unchanged tree\n", changed);
        return 1;
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("files: %d, %.1f MB, SHA extensions: %s\n", count, mb,
                orn::sha256_uses_cpu_extensions() ? "yes" : "no");
    std::printf("unchanged check: ours %.3f s, find %.3f s, ratio ours/find %.2f\n", ours_fast,
                find_fast, ours_fast / find_fast);
    std::printf(
        "hashing check:   ours %.3f s (%.1f MB/s), sha256sum %.3f s (%.1f MB/s), ratio %.2f\n",
        ours_hash, mb / ours_hash, peer_hash, mb / peer_hash, ours_hash / peer_hash);
    const double ratio = ours_fast / find_fast;
    std::printf(
        "FIGURE quick_check_vs_find ours=%.3f peer=%.3f ratio=%.2f goal=<=1.0 met=%s unit=s\n",
        ours_fast, find_fast, ratio, ratio <= 1.0 ? "yes" : "no");
    return 0;
}
