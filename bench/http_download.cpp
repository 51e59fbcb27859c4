// Download of one large object from zyt_server (started in this process on
// 127.0.0.1): the updater's HTTP client feeding the hasher, against the
// `curl` command-line program writing to /dev/null, in the same run.
//
// Usage: bench_http_download [size_mib]   (default 256)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "net/http_client.h"
#include "platform/streams.h"
#include "server/server.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 3;

// Answers nothing and shows nothing: only the transfer is measured.

std::string make_object(const fs::path& store, uint64_t size) {
    std::vector<uint64_t> block(1 << 19);
    bench::RandomWords random;
    const fs::path tmp = store / "tmp";
    std::string id;
    {
        orn::FileWriter out(tmp.string(), orn::FileWriter::create);
        orn::Sha256Writer hash(out);
        for (uint64_t left = size; left > 0;) {
            random.fill(block.data(), block.size());
            const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof block[0]);
            hash.write(block.data(), n);
            left -= n;
        }
        id = hash.hex_digest();
        out.close();
    }
    fs::create_directories(store / "objects" / id.substr(0, 2));
    fs::rename(tmp, store / "objects" / id.substr(0, 2) / id);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const fs::path store = fs::temp_directory_path() / "zyt-bench-http";
    fs::remove_all(store);
    fs::create_directories(store);
    const std::string id = make_object(store, mib << 20);

    orn::Server::ServerOptions options;
    options.store = store.string();
    orn::Server::UpdateServer server(options);
    server.start();
    const std::string url = server.base_url() + "zyt/objects/" + id.substr(0, 2) + "/" + id;

    bench::QuietController controller;
    orn::Updater::HttpClient http(controller);
    double ours = 1e9, plain = 1e9, peer = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        orn::NullWriter null;
        auto start = bench::Clock::now();
        if (http.request(url, null, false, "") != 200) {
            std::fprintf(stderr, "download failed: %s\n", http.status_text().c_str());
            return 1;
        }
        plain = std::min(plain, bench::seconds_since(start));

        orn::Sha256Writer hash(null);
        start = bench::Clock::now();
        const int status = http.request(url, hash, false, "");
        ours = std::min(ours, bench::seconds_since(start));
        if (status != 200 || hash.hex_digest() != id) {
            std::fprintf(stderr, "download failed: %d %s\n", status, http.status_text().c_str());
            return 1;
        }
        const std::string command = "curl -s -o /dev/null '" + url + "'";
        start = bench::Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        peer = std::min(peer, bench::seconds_since(start));
    }
    server.stop();
    fs::remove_all(store);

    const double size_mb = static_cast<double>(mib << 20) / 1e6;
    std::printf("object: %llu MiB, best of %d\n", static_cast<unsigned long long>(mib), kRounds);
    std::printf("HttpClient:           %.3f s (%.0f MB/s)\n", plain, size_mb / plain);
    std::printf("HttpClient + SHA-256: %.3f s (%.0f MB/s)\n", ours, size_mb / ours);
    std::printf("curl -o /dev/null:    %.3f s (%.0f MB/s)\n", peer, size_mb / peer);
    std::printf("ratio HttpClient / curl: %.2f\n", plain / peer);
    std::printf("ratio with hashing / curl: %.2f\n", ours / peer);
    return 0;
}
