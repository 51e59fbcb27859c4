// SHA-256 of a large file: our hasher (SHA extensions and portable) against
// `openssl dgst -sha256`, in the same run, both reading from the page cache.
//
// Usage: bench_sha256 [file [size_mib]]
//   The file is created with pseudo-random bytes (default 1024 MiB in the
//   temporary folder) unless it already has the requested size; a file the
//   benchmark created itself is deleted at the end.
#include "platform/sha256.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/streams.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChunk = 262144;  // the chunk size used to check installed files
constexpr int kRounds = 5;

void make_random_file(const std::string& path, uint64_t size) {
    orn::FileWriter out(path, orn::FileWriter::create);
    std::vector<uint64_t> block(1 << 19);  // 4 MiB
    bench::RandomWords random;
    for (uint64_t left = size; left > 0;) {
        random.fill(block.data(), block.size());
        const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof block[0]);
        out.write(block.data(), n);
        left -= n;
    }
    out.close();
}

// Seconds for one pass, and the digest.
double hash_file(const std::string& path, std::string* digest) {
    std::vector<char> buffer(kChunk);
    const auto start = bench::Clock::now();
    orn::FileReader in(path);
    orn::NullWriter sink;
    orn::Sha256Writer hasher(sink);
    while (uint32_t n = in.read(buffer.data(), kChunk)) hasher.write(buffer.data(), n);
    *digest = hasher.hex_digest();
    return bench::seconds_since(start);
}

double openssl_file(const std::string& path, std::string* digest) {
    const std::string command = "openssl dgst -sha256 -r '" + path + "'";
    const auto start = bench::Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[512] = {};
    const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    const double seconds = bench::seconds_since(start);
    if (!ok || status != 0) return -1;
    *digest = std::string(line, std::min<size_t>(64, std::char_traits<char>::length(line)));
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path =
        argc > 1 ? argv[1] : (fs::temp_directory_path() / "zyt-bench-sha256.bin").string();
    const uint64_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;

    std::error_code ec;
    const bool created = fs::file_size(path, ec) != size;
    if (created) {
        std::printf("creating %s (%llu MiB)\n", path.c_str(),
                    static_cast<unsigned long long>(size >> 20));
        make_random_file(path, size);
    }

    std::string warm;
    hash_file(path, &warm);  // fills the page cache
    bench::Timing<std::string> fast, portable, openssl;
    const bool has_ext = orn::sha256_uses_cpu_extensions();
    auto hash_portable = [](const std::string& p, std::string* d) {
        orn::sha256_force_portable(true);
        const double s = hash_file(p, d);
        orn::sha256_force_portable(false);
        return s;
    };
    bench::measure<std::string>(
        {{hash_file, &fast}, {hash_portable, &portable}, {openssl_file, &openssl}}, path, kRounds);

    const double mb = double(size) / 1e6;
    std::printf("file: %.0f MB, %u KiB chunks, best of %d\n", mb, kChunk / 1024, kRounds);
    std::printf("ours (%s):  %8.1f MB/s\n", has_ext ? "SHA extensions" : "no SHA extensions",
                mb / fast.best);
    std::printf("ours (portable):        %8.1f MB/s\n", mb / portable.best);
    int rc = 0;
    if (openssl.failed) {
        std::printf("openssl: not available\n");
    } else {
        std::printf("openssl dgst -sha256:   %8.1f MB/s\n", mb / openssl.best);
        std::printf("ratio ours/openssl:     %8.2f (extensions), %.2f (portable)\n",
                    openssl.best / fast.best, openssl.best / portable.best);
        if (openssl.result != fast.result) {
            std::printf("DIGESTS DIFFER: ours %s, openssl %s\n", fast.result.c_str(),
                        openssl.result.c_str());
            rc = 1;
        }
    }
    if (fast.result != portable.result || fast.result != warm) {
        std::printf("DIGESTS DIFFER between our two paths\n");
        rc = 1;
    }
    if (created) fs::remove(path, ec);
    return rc;
}
