// A whole install and a whole update with the real programs: a generated
// release of many small files (1-64 KiB) and a few large ones (half of them
// compressible) is published with zyt_publish, served by zyt_server on
// 127.0.0.1 and installed by ZYT_updater; then 3% of the files change and
// the installation is updated. Prints the wall time of each, the bytes the
// server sent against the compressed size of what had to change, and the
// updater's peak RSS (launcher and applying copy, from wait4).
//
// Usage: bench_update [--small] [work-dir]
//   full:    20,000 small files and 50 large ones of 8-64 MiB (~2 GB; needs
//            about 3 times that on disk)
//   --small: 2,000 small files and 4 large ones of 1-4 MiB (for CI)
// The programs are taken from the build folder this benchmark lives in.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/sha256.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
    int small_files;
    int large_files;
    uint64_t large_min_mib, large_max_mib;
};

fs::path g_build;  // the build folder: ZYT_updater and tools/
fs::path g_work;

struct Child {
    int code = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) {
    std::fflush(nullptr);  // or the child repeats what is still buffered
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        FILE* o = std::freopen(out.c_str(), "a", stdout);
        if (o) dup2(fileno(stdout), STDERR_FILENO);
        if (!std::freopen("/dev/null", "r", stdin)) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Runs to the end; the rusage of wait4 covers the children it waited for,
// so the launcher's figure includes its applying copy.
Child run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    const auto start = bench::Clock::now();
    const pid_t pid = spawn(argv, cwd, g_work / "programs.log");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Child c;
    c.seconds = bench::seconds_since(start);
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.max_rss_kib = usage.ru_maxrss;
    if (c.code != 0) {
        std::fprintf(stderr, "%s failed (%d); see %s\n", argv[0].c_str(), c.code,
                     (g_work / "programs.log").c_str());
        std::exit(1);
    }
    return c;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a file and returns its content hash.
std::string write_file(const fs::path& path, uint64_t size, bool compressible,
                       bench::RandomWords& random) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    orn::Sha256 hash;
    std::vector<uint64_t> block(8192);
    for (uint64_t left = size; left > 0;) {
        random.fill(block.data(), block.size());
        if (compressible) {
            // Words from a small alphabet: compresses about 4:1, like game data.
            for (auto& w : block) w &= 0x0f0f0f0f0f0f0f0fULL, w |= 0x4040404040404040ULL;
        }
        const uint64_t n = std::min<uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        hash.update(block.data(), n);
        left -= n;
    }
    return orn::Sha256::to_hex(hash.finish());
}

struct Release {
    std::map<std::string, std::string> ids;  // release path -> content id
};

Release generate(const Shape& shape, const fs::path& dir, bench::RandomWords& random) {
    Release r;
    r.ids["world/common/bin/game"] = write_file(dir / "world/common/bin/game", 64, false, random);
    for (int i = 0; i < shape.small_files; ++i) {
        const std::string name =
            "world/common/data/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".dat";
        const uint64_t size = 1024 + random.next() % (63 * 1024);
        r.ids[name] = write_file(dir / name, size, i % 2 == 0, random);
    }
    const uint64_t span = shape.large_max_mib - shape.large_min_mib + 1;
    for (int i = 0; i < shape.large_files; ++i) {
        const std::string name = "world/common/packs/p" + std::to_string(i) + ".pak";
        const uint64_t size = (shape.large_min_mib + random.next() % span) << 20;
        r.ids[name] = write_file(dir / name, size, i % 2 == 0, random);
    }
    return r;
}

// Every 33rd file gets new content: 3%, small and large alike.
std::set<std::string> change(Release& r, const fs::path& dir, bench::RandomWords& random) {
    std::set<std::string> changed_ids;
    int i = 0;
    for (auto& [name, id] : r.ids) {
        if (i++ % 33 != 0) continue;
        const uint64_t size = fs::file_size(dir / name);
        id = write_file(dir / name, size, i % 2 == 0, random);
        changed_ids.insert(id);
    }
    return changed_ids;
}

void publish(const std::string& version, const fs::path& release, const std::string& objects) {
    const fs::path meta = g_work / ("meta-" + version + ".json");
    std::ofstream(meta) << "{\"version\": \"" << version << "\", \"launch\": \"bin/game\"}";
    run({(g_build / "tools/zyt_publish").string(), "--store", (g_work / "store").string(),
         "--branch", "release", "--release", release.string(), "--metadata", meta.string(),
         "--download-url", objects});
}

// Bytes of object bodies the server sent (single and bulk) after line `from`.
uint64_t bytes_sent(size_t from, size_t* lines) {
    std::istringstream log(slurp(g_work / "access.log"));
    std::string line;
    uint64_t bytes = 0;
    size_t n = 0;
    while (std::getline(log, line)) {
        if (n++ < from) continue;
        // ADDR "METHOD PATH" STATUS LENGTH "AGENT"
        const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        if (q2 == std::string::npos) continue;
        const std::string request = line.substr(q1 + 1, q2 - q1 - 1);
        if (request.find(" /zyt/objects/") == std::string::npos) continue;
        unsigned status = 0;
        unsigned long long length = 0;
        if (std::sscanf(line.c_str() + q2 + 1, " %u %llu", &status, &length) == 2 && status == 200)
            bytes += length;
    }
    *lines = n;
    return bytes;
}

uint64_t stored_size(const std::set<std::string>& ids) {
    uint64_t total = 0;
    for (const auto& id : ids)
        total += fs::file_size(g_work / "store/objects" / id.substr(0, 2) / id);
    return total;
}

void report(const char* what, const Child& c, uint64_t sent, uint64_t needed) {
    std::printf(
        "%-8s %7.2f s  fetched %12llu bytes  needed (compressed) %12llu  ratio %.3f  "
        "peak RSS %ld KiB\n",
        what, c.seconds, static_cast<unsigned long long>(sent),
        static_cast<unsigned long long>(needed),
        needed ? static_cast<double>(sent) / static_cast<double>(needed) : 0.0, c.max_rss_kib);
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape{20000, 50, 8, 64};
    std::string work = (fs::temp_directory_path() / "zyt-bench-update").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small")
            shape = {2000, 4, 1, 4};
        else
            work = a;
    }
    g_build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    g_work = work;
    fs::remove_all(g_work);
    fs::create_directories(g_work / "store");
    fs::create_directories(g_work / "game");

    const pid_t server =
        spawn({(g_build / "tools/zyt_server").string(), "--store", (g_work / "store").string(),
               "--access-log", (g_work / "access.log").string()},
              {}, g_work / "server.out");
    std::string base;
    for (int i = 0; i < 200 && base.empty(); ++i) {
        const std::string out = slurp(g_work / "server.out");
        const size_t at = out.find("http://");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos)
            base = out.substr(at, out.find('\n', at) - at);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (base.empty()) {
        std::fprintf(stderr, "zyt_server did not start\n");
        kill(server, SIGTERM);
        return 1;
    }

    bench::RandomWords random;
    const fs::path release = g_work / "release";
    std::printf("generating %d small files (1-64 KiB) and %d large (%llu-%llu MiB)...\n",
                shape.small_files, shape.large_files,
                static_cast<unsigned long long>(shape.large_min_mib),
                static_cast<unsigned long long>(shape.large_max_mib));
    Release r = generate(shape, release, random);
    publish("1.0", release, base + "zyt/objects/");
    std::set<std::string> all_ids;
    for (const auto& [name, id] : r.ids) all_ids.insert(id);

    const fs::path game = g_work / "game";
    const std::string updater = (g_build / "ZYT_updater").string();
    run({updater, "init"}, game);
    std::ofstream(game / "autoupdate.cfg")
        << "{\"modules\": [\"world\"], \"update_url\": \"" << base << "zyt/versions/\"}";

    size_t mark = 0;
    bytes_sent(0, &mark);
    const Child install = run({updater, "update"}, game);
    size_t after_install = 0;
    const uint64_t install_sent = bytes_sent(mark, &after_install);

    const std::set<std::string> changed = change(r, release, random);
    publish("2.0", release, base + "zyt/objects/");
    const Child update = run({updater, "update", "2.0"}, game);
    size_t end = 0;
    const uint64_t update_sent = bytes_sent(after_install, &end);

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    std::printf("release: %zu files, %zu changed for the update\n", r.ids.size(), changed.size());
    report("install", install, install_sent, stored_size(all_ids));
    report("update", update, update_sent, stored_size(changed));
    std::printf("(fetched includes the version's zipdb; work folder %s)\n", g_work.c_str());
    return 0;
}
