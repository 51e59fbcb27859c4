// Single-object downloads from zyt_server (started in this process on
// 127.0.0.1):
//  1. one large object, downloaded and verified through the updater's own
//     writer chain (gunzip -> SHA-256 -> file, in /dev/shm when there is
//     one, so the disk's speed stays out of it), against the `curl`
//     command-line program writing the same URL to /dev/null; once with
//     incompressible content served plain and once with text-like content
//     served gzip-compressed;
//  2. many small objects (1-64 KiB) from a server answering after a delay,
//     through the download stage's normal download, with one connection
//     against several.
//
// Usage: bench_http_download [--small] [--size-mib N] [--objects N] [--latency MS]
//   defaults: 1024 MiB, 2000 objects, 20 ms; --small: 64 MiB, 200 objects.
// Ends with one FIGURE line per figure.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/schema.h"
#include "download/downloads_folder.h"
#include "download/object_downloader.h"
#include "engine/engine.h"
#include "net/http_client.h"
#include "platform/streams.h"
#include "server/server.h"

namespace {

namespace fs = std::filesystem;
using orn::Updater::ObjectUnpacker;

// Applies to the large objects only; the small-object runs are timed once for each connection
// count.
constexpr int kRounds = 3;

// The values used when an option is absent; mib is turned into bytes in main by a shift of 20
// bits.
struct Options {
    uint64_t mib = 1024;
    int objects = 2000;
    unsigned latency_ms = 20;
};

// Options take effect from left to right, so order matters: "--small --objects 50" gives 64 MiB
// and 50 objects, while "--objects 50 --small" ends with 200. An option that needs a value but
// stands last falls through to the usage text and exit code 2. --small leaves the latency as it
// is.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--small") {
            o.mib = 64;
            o.objects = 200;
        } else if (a == "--size-mib" && value) {
            o.mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--objects" && value) {
            o.objects = std::atoi(argv[++i]);
        } else if (a == "--latency" && value) {
            o.latency_ms = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: bench_http_download [--small] [--size-mib N] [--objects N] "
                         "[--latency MS]\n");
            std::exit(2);
        }
    }
    return o;
}

// The ratio is ours divided by peer, so for times a value below 1 means ours is faster. With op
// "<=", goal 1.2, ours 1.1 s and peer 1.0 s the ratio is 1.100 and met=yes. An op other than "<"
// and "<=" is judged as ">=".
void figure(const char* name, double ours, double peer, const char* op, double goal,
            const char* unit) {
    const double ratio = ours / peer;
    const std::string o = op;
    const bool met = o == "<" ? ratio < goal : o == "<=" ? ratio <= goal : ratio >= goal;
    std::printf("FIGURE %s ours=%.4g peer=%.4g ratio=%.3f goal=%s%g met=%s unit=%s\n", name, ours,
                peer, ratio, op, goal, met ? "yes" : "no", unit);
}

// std::exit does not unwind the stack, so the store folder stays behind after a failure; main
// empties it at the start of the next run.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_http_download: %s\n", what.c_str());
    std::exit(1);
}

// Writes `size` bytes from `fill` into the store as an object, gzip-compressed
// (level 1) when `compress`; returns its id.
std::string make_object(const fs::path& store, uint64_t size, bool compress,
                        const std::function<void(std::string&)>& fill) {
    // The object's final name is the hash of its content, known only after the last byte, so the
    // data is written here first. Staying inside the store keeps the later rename within one file
    // system.
    const fs::path tmp = store / "tmp";
    orn::FileWriter out(tmp.string(), orn::FileWriter::create);
    orn::NullWriter null;
    // Hashes the content before compression, so the id names what the downloader must end up with,
    // not the bytes that are served.
    orn::Sha256Writer hash(null);
    z_stream z{};
    // A windowBits of 31 is 15 for the 32 KiB window plus 16, which makes zlib write a gzip header
    // and trailer instead of its own.
    if (compress && deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("deflateInit2");
    }
    std::string block, packed(1 << 20, '\0');
    auto deflate_some = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        // A completely filled output buffer means deflate may hold more, so it is called again
        // until it leaves room. With Z_FINISH the same condition tells that the trailer has been
        // written too.
        do {
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, flush);
            out.write(packed.data(), packed.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    // fill must leave at least one byte in the block, or left would never shrink. The last block
    // is cut to what remains, so the object has exactly size bytes even when fill produces a
    // little more than 1 MiB at a time.
    for (uint64_t left = size; left > 0;) {
        fill(block);
        block.resize(std::min<uint64_t>(left, block.size()));
        hash.write(block.data(), block.size());
        if (compress) {
            deflate_some(block, Z_NO_FLUSH);
        } else {
            out.write(block.data(), block.size());
        }
        left -= block.size();
    }
    if (compress) {
        // Empty input with Z_FINISH drains what deflate still holds back and ends the gzip stream.
        deflate_some(std::string(), Z_FINISH);
        deflateEnd(&z);
    }
    out.close();
    const std::string id = hash.hex_digest();
    // Objects are grouped by the first two digits of their id, the same layout from which
    // large_object builds its URL.
    fs::create_directories(store / "objects" / id.substr(0, 2));
    fs::rename(tmp, store / "objects" / id.substr(0, 2) / id);
    return id;
}

// Each call yields 131,072 words of 8 bytes, which is 1 MiB. The generator is static so that
// successive blocks continue the sequence; a fresh one per call would repeat the same block, which
// deflate or a cache could exploit.
void random_block(std::string& block) {
    static bench::RandomWords random;
    std::vector<uint64_t> words(1 << 17);
    random.fill(words.data(), words.size());
    block.assign(reinterpret_cast<const char*>(words.data()), words.size() * sizeof words[0]);
}

// Words from a small vocabulary: compresses about 3:1 like text resources.
void text_block(std::string& block) {
    static bench::RandomWords random;
    static const char* words[] = {"zyt ",   "module ",  "version ", "file ", "data\n",  "0x1f ",
                                  "level ", "texture ", "sound ",   "map ",  "config ", "= ",
                                  "true ",  "false ",   "{ ",       "} "};
    block.clear();
    while (block.size() < (1u << 20)) {
        // One 64-bit value supplies 16 picks of 4 bits each, so the vocabulary must keep 16
        // entries for the mask 15 to fit it. The number added after them breaks up the repetition.
        uint64_t r = random.next();
        for (int i = 0; i < 16; ++i, r >>= 4) block += words[r & 15];
        block += std::to_string(random.next() % 100000);
    }
}

// The bytes `curl` received, or a failure exit.
uint64_t curl_download(const std::string& url) {
    // The body goes to /dev/null, so only the byte count from -w reaches the pipe. Without
    // --compressed curl does not decode the body, and the count is the size on the wire.
    const std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + url + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) fail("can't run curl");
    char out[64] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, p);
    if (pclose(p) != 0 || n == 0) fail("curl failed on " + url);
    return std::strtoull(out, nullptr, 10);
}

// One large object: ours through the updater's writer chain into a file,
// verified, against curl; best of interleaved rounds.
void large_object(const char* name, const fs::path& store, orn::Server::UpdateServer& server,
                  const std::string& id, uint64_t size, double goal) {
    const std::string url = server.base_url() + "zyt/objects/" + id.substr(0, 2) + "/" + id;
    // For a gzip object this is smaller than size: curl's count is compared with served, while the
    // unpacker is given the uncompressed size.
    const uint64_t served = fs::file_size(store / "objects" / id.substr(0, 2) / id);
    // In memory where the system has a RAM file system: the peer writes to
    // /dev/null, and this compares the transfer and the chain, not the disk.
    const fs::path shm = "/dev/shm";
    const fs::path target =
        (fs::is_directory(shm) ? shm : store) / ("zyt-bench-http-" + id.substr(0, 16));
    bench::QuietController controller;
    orn::Updater::HttpClient http(controller);
    double ours = 1e300, peer = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, bench::time_of([&] {
                            // The unpacker is created and finished inside the timed call, so
                            // writing the file and verifying the hash count towards our time.
                            ObjectUnpacker unpacker(target.string(), id, size);
                            const int status = http.request(url, unpacker, false, "");
                            if (status != 200 || !unpacker.finish())
                                fail("our download failed verification");
                        }));
        fs::remove(target);
        uint64_t got = 0;
        // curl is started anew in each round, so its time includes starting the shell and the
        // process.
        peer = std::min(peer, bench::time_of([&] { got = curl_download(url); }));
        if (got != served) fail("curl received another byte count");
    }
    std::printf("%s: %.0f MiB (%.0f MiB on the wire), best of %d: ours %.3f s, curl %.3f s\n", name,
                static_cast<double>(size) / (1 << 20), static_cast<double>(served) / (1 << 20),
                kRounds, ours, peer);
    figure(name, ours, peer, "<=", goal, "s");
}

// `count` small objects through ObjectDownloader::normal_download with
// `connections` transfers at once; returns the seconds, or fails.
double small_objects(orn::Server::UpdateServer& server, const std::vector<std::string>& contents,
                     size_t connections) {
    using namespace orn::Updater;
    // Both connection counts use this same folder, so it is emptied first and the second run
    // cannot profit from what the first one downloaded.
    const fs::path base = fs::temp_directory_path() / "zyt-bench-http-install";
    fs::remove_all(base);
    fs::create_directories(base);
    bench::QuietController controller;
    Engine engine(controller);
    engine.set_base_dir(base.string());
    engine.open_db();
    FileVerifier verifier(controller, engine.installation().tree);
    DownloadsFolder folder(controller, engine.installation(), engine.directories(), verifier);
    folder.register_functions(engine.installation().db.sql());
    Schema::recreate_to_install(engine.installation().db.sql());
    {
        SQLite3::Statement insert(engine.installation().db.sql(),
                                  "INSERT INTO to_install(filename, filesize, filehash, module) "
                                  "VALUES (?, ?, ?, 'm')");
        for (size_t i = 0; i < contents.size(); ++i) {
            orn::NullWriter null;
            orn::Sha256Writer hash(null);
            hash.write(contents[i].data(), contents[i].size());
            // The files spread over 16 folders, and the index keeps names unique: i = 17 becomes
            // d1/f17. The hash registered here equals the id under which main stored the object.
            insert.bind_text("d" + std::to_string(i % 16) + "/f" + std::to_string(i))
                .bind_int64(static_cast<int64_t>(contents[i].size()))
                .bind_text(hash.hex_digest());
            insert.step();
            insert.reset();
        }
    }
    DownloadSources sources;
    sources.servers = {server.base_url() + "zyt/objects/"};
    HttpClient http(controller);
    ObjectDownloader objects(controller, http, sources, engine.installation().db, folder);
    objects.set_connections(connections);
    folder.plan();
    // Hashing, registering and planning are done by now, so only the download itself is timed.
    const double seconds = bench::time_of([&] { objects.normal_download(); });
    SQLite3::Statement staged(engine.installation().db.sql(), "SELECT COUNT() FROM downloaded");
    int64_t n = 0;
    if (staged.step()) staged.column_int64(n);
    if (n != static_cast<int64_t>(contents.size())) fail("not every small object was staged");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const fs::path store = fs::temp_directory_path() / "zyt-bench-http";
    fs::remove_all(store);
    fs::create_directories(store);

    {
        // This server lives only in this block and gets no latency setting, as the large transfers
        // measure throughput; the delayed server for the small objects is created later.
        orn::Server::ServerOptions options;
        options.store = store.string();
        orn::Server::UpdateServer server(options);
        server.start();
        const uint64_t size = o.mib << 20;
        std::string id = make_object(store, size, false, random_block);
        large_object("http_object_download_verify_vs_curl", store, server, id, size, 1.2);
        // Removed before id is reassigned, so the store holds one large object at a time.
        fs::remove(store / "objects" / id.substr(0, 2) / id);
        id = make_object(store, size, true, text_block);
        large_object("http_gzip_object_download_verify_vs_curl", store, server, id, size, 1.2);
        fs::remove(store / "objects" / id.substr(0, 2) / id);
    }

    // Small objects of 1 to 64 KiB, the same set for both sides.
    std::vector<std::string> contents;
    {
        bench::RandomWords random;
        for (int i = 0; i < o.objects; ++i) {
            // The remainder is at most 64,511, so sizes run from 1024 to 65,535 bytes.
            std::string c(1024 + random.next() % (63 * 1024), '\0');
            // Only whole 8-byte words are filled; in a string of 1030 bytes the last 6 stay zero.
            for (size_t k = 0; k + 8 <= c.size(); k += 8) {
                const uint64_t w = random.next();
                std::memcpy(&c[k], &w, 8);
            }
            orn::NullWriter null;
            orn::Sha256Writer hash(null);
            hash.write(c.data(), c.size());
            const std::string id = hash.hex_digest();
            fs::create_directories(store / "objects" / id.substr(0, 2));
            orn::FileWriter out((store / "objects" / id.substr(0, 2) / id).string(),
                                orn::FileWriter::create);
            out.write(c.data(), c.size());
            out.close();
            // Moved only after the hash and the file have been written from it.
            contents.push_back(std::move(c));
        }
    }
    orn::Server::ServerOptions options;
    options.store = store.string();
    options.latency_ms = o.latency_ms;
    orn::Server::UpdateServer server(options);
    server.start();
    const size_t several = orn::Updater::TransferPool::kDefaultLimit;
    const double one = small_objects(server, contents, 1);
    const double many = small_objects(server, contents, several);
    server.stop();
    fs::remove_all(store);
    fs::remove_all(fs::temp_directory_path() / "zyt-bench-http-install");

    std::printf(
        "%d objects of 1-64 KiB, %u ms latency: 1 connection %.3f s, %zu connections "
        "%.3f s, %.1fx faster\n",
        o.objects, o.latency_ms, one, several, many, one / many);
    // The run with several connections takes the place of ours, so the goal of 0.25 asks for at
    // least a fourfold gain: 4.0 s against 0.8 s gives a ratio of 0.200 and is met.
    figure("small_objects_several_vs_one_connection", many, one, "<=", 0.25, "s");
    return 0;
}
