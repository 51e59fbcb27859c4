// Gzip decompression of a large file: FileReader -> GunzipWriter -> a
// discarding sink, against `igzip -dc file > /dev/null` (and, for scale,
// `gzip -dc`), in the same run, interleaved, best of a few rounds.
//
// Usage: bench_gunzip [--small | file.gz [compressed_mib]]
//   The file is made with `gzip -6` from text-like random words (default
//   250 MiB compressed; --small: 16 MiB) unless it already exists; a file
//   the benchmark made itself is deleted at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/streams.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 3;

// Pseudo-words with a skewed frequency, numbers and line breaks: compresses
// about as well as manifests and text resources do.
bool make_gzip_file(const std::string& path, uint64_t compressed_target) {
    std::mt19937_64 rng(20240601);
    std::vector<std::string> words(8192);
    const char* syllables[] = {"ka",  "ro",  "zyt", "mel", "an",  "tor", "i",  "ve",  "dus", "ex",
                               "pla", "gen", "o",   "sha", "lin", "qu",  "er", "mod", "ul",  "e"};
    for (auto& w : words) {
        const int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) w += syllables[rng() % 20];
    }
    FILE* gz = popen(("gzip -6 -c > '" + path + "'").c_str(), "w");
    if (!gz) return false;
    std::string text;
    std::error_code ec;
    for (uint64_t written = 0;; written += text.size()) {
        text.clear();
        while (text.size() < (1u << 22)) {
            const uint64_t r = rng();
            const uint64_t u = r & 0xffff;
            text += words[(u * u) >> 19];  // skewed towards the first words
            switch ((r >> 16) % 16) {
                case 0:
                    text += ".\n";
                    break;
                case 1:
                    text += ' ' + std::to_string((r >> 24) % 100000) + ' ';
                    break;
                case 2:
                    text += ", ";
                    break;
                default:
                    text += ' ';
            }
        }
        if (std::fwrite(text.data(), 1, text.size(), gz) != text.size()) break;
        // gzip's output lags a little behind its input; close enough.
        if (written % (64u << 20) < text.size() && fs::file_size(path, ec) >= compressed_target) {
            break;
        }
    }
    return pclose(gz) == 0;
}

class CountingSink : public orn::Writer {
  public:
    void write(const void*, uint64_t n) override { bytes += n; }
    uint64_t bytes = 0;
};

double ours(const std::string& path, uint32_t chunk, uint64_t* out_bytes) {
    std::vector<char> buffer(chunk);
    const auto start = bench::Clock::now();
    orn::FileReader in(path);
    CountingSink sink;
    orn::GunzipWriter gunzip(sink);
    while (uint32_t n = in.read(buffer.data(), chunk)) gunzip.write(buffer.data(), n);
    *out_bytes = sink.bytes;
    return bench::seconds_since(start);
}

double ours_large(const std::string& path, uint64_t* out) {
    return ours(path, 262144, out);
}
// The size a network transfer typically delivers per callback.
double ours_small(const std::string& path, uint64_t* out) {
    return ours(path, 16384, out);
}

double run_tool(const std::string& tool, const std::string& path) {
    const auto start = bench::Clock::now();
    const int status = std::system((tool + " -dc '" + path + "' > /dev/null").c_str());
    const double seconds = bench::seconds_since(start);
    return status == 0 ? seconds : -1;
}

double gzip_tool(const std::string& path, uint64_t*) {
    return run_tool("gzip", path);
}

double igzip_tool(const std::string& path, uint64_t*) {
    return run_tool("igzip", path);
}

// The bytes `igzip -dc` produces, counted outside the timed runs.
uint64_t igzip_output_size(const std::string& path) {
    FILE* pipe = popen(("igzip -dc '" + path + "' | wc -c").c_str(), "r");
    if (!pipe) return 0;
    unsigned long long n = 0;
    if (std::fscanf(pipe, "%llu", &n) != 1) n = 0;
    return pclose(pipe) == 0 ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const std::string path = argc > 1 && !small
                                 ? argv[1]
                                 : (fs::temp_directory_path() /
                                    (small ? "zyt-bench-gunzip-small.gz" : "zyt-bench-gunzip.gz"))
                                       .string();
    const uint64_t target = (argc > 2 && !small ? std::strtoull(argv[2], nullptr, 10)
                             : small            ? 16
                                                : 250)
                            << 20;

    std::error_code ec;
    const bool created = !fs::exists(path, ec);
    if (created) {
        std::printf("creating %s (about %llu MiB of gzip)\n", path.c_str(),
                    static_cast<unsigned long long>(target >> 20));
        if (!make_gzip_file(path, target)) {
            std::printf("could not run gzip\n");
            fs::remove(path, ec);
            return 1;
        }
    }
    const double in_mb = double(fs::file_size(path)) / 1e6;

    bench::Timing<uint64_t> large, chunked, igzip, gzip;
    ours_large(path, &large.result);  // fills the page cache
    bench::measure<uint64_t>(
        {{ours_large, &large}, {ours_small, &chunked}, {igzip_tool, &igzip}, {gzip_tool, &gzip}},
        path, kRounds);

    const double out_mb = double(large.result) / 1e6;
    std::printf("file: %.0f MB gzip -> %.0f MB, best of %d\n", in_mb, out_mb, kRounds);
    std::printf("ours, 256 KiB reads: %8.1f MB/s out (%.1f MB/s in)\n", out_mb / large.best,
                in_mb / large.best);
    std::printf("ours, 16 KiB reads:  %8.1f MB/s out\n", out_mb / chunked.best);
    if (!gzip.failed) std::printf("gzip -dc:            %8.1f MB/s out\n", out_mb / gzip.best);
    int rc = 0;
    const uint64_t peer_bytes = igzip.failed ? 0 : igzip_output_size(path);
    if (chunked.result != large.result || peer_bytes != large.result) {
        std::fprintf(stderr, "output differs: ours %llu and %llu bytes, igzip %llu\n",
                     static_cast<unsigned long long>(large.result),
                     static_cast<unsigned long long>(chunked.result),
                     static_cast<unsigned long long>(peer_bytes));
        rc = 1;
    } else {
        const double ours_rate = out_mb / large.best, peer_rate = out_mb / igzip.best;
        const double ratio = ours_rate / peer_rate;
        std::printf("igzip -dc:           %8.1f MB/s out\n", peer_rate);
        std::printf(
            "FIGURE gunzip_throughput_vs_igzip ours=%.1f peer=%.1f ratio=%.2f goal=>=1.0 met=%s "
            "unit=MB/s\n",
            ours_rate, peer_rate, ratio, ratio >= 1.0 ? "yes" : "no");
    }
    if (created) fs::remove(path, ec);
    return rc;
}
