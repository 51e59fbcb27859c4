// Repair hashing: the installation check with every filetime cleared, so
// that each of 50 large files (8 to 64 MiB, warm page cache) is read and
// hashed, against `openssl dgst -sha256` of the same files in one process.
// Our check hashes on a small worker pool; openssl uses one core.
//
// Usage: bench_repair_hash [--small]
//   --small: 10 files of 2 to 8 MiB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/streams.h"

namespace {

namespace fs = std::filesystem;
using orn::Updater::Engine;
using orn::Updater::SQLite3;

// Each side's fastest of these rounds is reported, so a round slowed by other work on the machine
// does not set the figure.
constexpr int kRounds = 3;

// Writes `count` files of pseudo-random bytes with sizes spread between
// `min_mib` and `max_mib`, registers them, and returns name -> hash.
std::map<std::string, std::string> build_files(Engine& engine, const std::string& base, int count,
                                               uint64_t min_mib, uint64_t max_mib,
                                               uint64_t* total) {
    std::map<std::string, std::string> hashes;
    bench::RandomWords random;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    // One transaction spans the rows of all files and is committed only after the last file is
    // written.
    SQLite3::Transaction transaction(engine.installation().db.sql(), false);
    SQLite3::Statement insert(engine.installation().db.sql(),
                              "INSERT INTO installed(filename, filesize, filehash, filetime, "
                              "module) VALUES (?, ?, ?, NULL, 'core')");
    fs::create_directories(base + "/data");
    for (int i = 0; i < count; ++i) {
        // Sizes rise in equal steps, rounded down to whole MiB: with 50 files from 8 to 64, file 0
        // gets 8, file 1 gets 8 + 56 / 49 = 9 and file 49 gets 64. `count` must be at least 2,
        // since the divisor is `count - 1`.
        const uint64_t mib = min_mib + (max_mib - min_mib) * uint64_t(i) / uint64_t(count - 1);
        const std::string name = "data/large" + std::to_string(i) + ".bin";
        orn::Sha256 hash;
        {
            orn::FileWriter out(base + "/" + name, orn::FileWriter::create);
            for (uint64_t m = 0; m < mib; ++m) {
                random.fill(block.data(), block.size());
                const uint64_t bytes = block.size() * sizeof block[0];
                out.write(block.data(), bytes);
                // The expected hash comes from the same buffer that goes to the file, so nothing
                // has to be read back.
                hash.update(block.data(), bytes);
            }
            out.close();
        }
        hashes[name] = orn::Sha256::to_hex(hash.finish());
        insert.bind_text(name).bind_int64(int64_t(mib << 20)).bind_text(hashes[name]);
        insert.step();
        insert.reset();
        *total += mib << 20;
    }
    insert.finalize();
    transaction.commit();
    return hashes;
}

// Runs openssl over every file in one process; false when a digest differs.
bool openssl_all(const std::string& base, const std::map<std::string, std::string>& hashes,
                 double* seconds) {
    // Changing into `base` first lets openssl print the relative names that are the keys of
    // `hashes`, so the two maps can be compared directly.
    std::string command = "cd '" + base + "' && openssl dgst -sha256 -r";
    for (const auto& [name, hash] : hashes) command += " '" + name + "'";
    const auto start = bench::Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::map<std::string, std::string> got;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // A line looks like `<64 hex digits> *data/large0.bin`: the digest fills positions 0 to
        // 63, a space and the star follow, and the name starts at 66. A shorter line has no name.
        if (s.size() < 67) continue;
        std::string name = s.substr(66);
        if (!name.empty() && name[0] == '*') name.erase(0, 1);
        got[name] = s.substr(0, 64);
    }
    // Waits for the command to end, so the time covers the whole run, process start included.
    const int status = pclose(pipe);
    *seconds = bench::seconds_since(start);
    // Comparing whole maps also catches a file that is missing from the output, not just a wrong
    // digest.
    return status == 0 && got == hashes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int count = small ? 10 : 50;
    const uint64_t min_mib = small ? 2 : 8, max_mib = small ? 8 : 64;

    const fs::path root = fs::temp_directory_path() /
                          ("zyt-bench-repair-" + std::to_string(orn::current_process_id()));
    const std::string base = root.string();
    fs::create_directories(root);

    bench::QuietController controller;
    uint64_t bytes = 0;
    // Larger than any real time, so the first round always replaces them.
    double ours = 1e300, peer = 1e300;
    bool same = true;
    uint32_t changed = 0;
    {
        // The engine lives in this inner block, so it is gone before the folder holding its
        // database is removed.
        Engine engine(controller);
        engine.set_base_dir(base);
        engine.open_db();
        std::printf("writing %d files of %llu to %llu MiB...\n", count,
                    static_cast<unsigned long long>(min_mib),
                    static_cast<unsigned long long>(max_mib));
        const auto hashes = build_files(engine, base, count, min_mib, max_mib, &bytes);
        double warm = 0;
        // Its time is discarded. A mismatch here skips the rounds and leads to the error exit,
        // before the starting values of `ours` and `peer` could reach a rate.
        same = openssl_all(base, hashes, &warm);  // fills the page cache
        for (int r = 0; r < kRounds && same; ++r) {
            double s = 0;
            same = openssl_all(base, hashes, &s);
            peer = std::min(peer, s);
            // Repeated before each check and outside the timed span, so every round starts with
            // cleared filetimes.
            engine.installation().db.sql().exec("UPDATE installed SET filetime = NULL");
            const auto start = bench::Clock::now();
            // Summed over the rounds: the files are untouched since they were written, so anything
            // but 0 is an error.
            changed += engine.check_install();
            ours = std::min(ours, bench::seconds_since(start));
        }
        engine.close_db();
    }
    fs::remove_all(root);

    if (!same || changed != 0) {
        std::fprintf(stderr, "digests differ: openssl %s, our check found %u changed files\n",
                     same ? "agrees" : "disagrees", changed);
        return 1;
    }
    // Rates use decimal megabytes: the 47 MiB of a `--small` run count as 49.3 MB.
    const double mb = double(bytes) / 1e6;
    const double ours_rate = mb / ours, peer_rate = mb / peer, ratio = ours_rate / peer_rate;
    std::printf("files: %d, %.0f MB, SHA extensions: %s, best of %d\n", count, mb,
                orn::sha256_uses_cpu_extensions() ? "yes" : "no", kRounds);
    std::printf("repair check: %.3f s (%.0f MB/s); openssl dgst: %.3f s (%.0f MB/s)\n", ours,
                ours_rate, peer, peer_rate);
    // `met` tests the unrounded ratio, so 1.698 prints as 1.70 with met=no. A missed goal still
    // exits with 0; only differing digests give 1.
    std::printf(
        "FIGURE repair_hash_throughput_vs_openssl ours=%.1f peer=%.1f ratio=%.2f goal=>=1.7 "
        "met=%s unit=MB/s\n",
        ours_rate, peer_rate, ratio, ratio >= 1.7 ? "yes" : "no");
    return 0;
}
