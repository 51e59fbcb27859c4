// The release-based figures with the real programs, each against a peer on
// the same content on 127.0.0.1: a generated release of many small files
// (1-64 KiB) and a few large ones (half of them compressible) is published
// with zyt_publish, served by zyt_server and, as a plain folder, by an rsync
// daemon; both sides start with an empty target folder and running servers.
//
//   cold install: ZYT_updater against `rsync -a` from the daemon, and against
//     `aria2c -j16` fetching every object of the version from zyt_server.
//     aria2c stores the objects as served (gzip'd where smaller) without
//     unpacking them: its result is checked to be byte for byte the store's
//     objects of the version; ours and rsync's trees must be identical.
//   update with 3% of the files changed: bytes the server sent for objects
//     (with the version's zipdb) against the compressed size of the changed
//     objects, and wall time against rsync's update of its own copy.
//   repair of the unchanged installation with every file dropped from the
//     page cache, against `cat` of every file after the same eviction.
//   peak RSS of installing 100,000 files (launcher and applying copy), and
//     of the cold install of the release (its large files in flight at once).
//
// Usage: bench_update [--small] [--rss-only] [--release-rss-only] [--keep] [work-dir]
//   full:    20,000 small files and 50 large ones of 8-64 MiB (~2 GB; needs
//            about 4 times that on disk), 100,000 files for the RSS figure
//   --small: 2,000 small files and 5 large ones of 1-4 MiB, 10,000 for RSS
//   --rss-only: the peak RSS figure of many files alone (a minute instead of a
//            quarter hour)
//   --release-rss-only: the peak RSS of the release's cold install alone
//   --keep:  leave the work folder (default: removed at the end)
// Ends with one FIGURE line per figure. The programs are taken from the build
// folder this benchmark lives in; rsync and aria2c from the PATH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "programs.h"
#include "release.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using bench::Child;

fs::path g_build;  // the build folder: ZYT_updater and tools/
fs::path g_work;

fs::path program_log() {
    return g_work / "programs.log";
}

Child run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    return bench::run(argv, cwd, program_log());
}

Child shell(const std::string& command) {
    return bench::run_shell(command, program_log());
}

// Before each timed run: what earlier steps left to write back (the
// generated release, the other side's tree) is on the disk, not competing
// with the side being timed.
void settle() {
    ::sync();
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The key every store of the run is signed with and every installation
// trusts (an updater without one fetches nothing); made on first use.
const fs::path& signing_key() {
    static const fs::path key = [] {
        const fs::path file = g_work / "bench.key";
        fs::remove(file);
        bench::run_shell(quoted(g_build / "tools/zyt_publish") + " keygen --out " + quoted(file) +
                             " > " + quoted(g_work / "bench.key.pub"),
                         program_log());
        return file;
    }();
    return key;
}

std::string public_key() {
    const std::string text = bench::slurp(signing_key().string() + ".pub");
    return text.substr(0, text.find('\n'));
}

void publish(const fs::path& store, const std::string& version, const fs::path& release,
             const std::string& objects) {
    const fs::path meta = g_work / ("meta-" + version + ".json");
    std::ofstream(meta) << "{\"version\": \"" << version << "\", \"launch\": \"bin/game\"}";
    run({(g_build / "tools/zyt_publish").string(), "--store", store.string(), "--branch", "release",
         "--release", release.string(), "--metadata", meta.string(), "--download-url", objects,
         "--sign-key", signing_key().string()});
}

// An empty installation folder set up for the module "world" from `base`.
void init_game(const fs::path& game, const std::string& base) {
    fs::remove_all(game);
    fs::create_directories(game);
    run({(g_build / "ZYT_updater").string(), "init", "--key", public_key()}, game);
    std::ofstream(game / "autoupdate.cfg")
        << "{\"modules\": [\"world\"], \"update_url\": \"" << base << "zyt/versions/\"}";
}

// The updater's own files in an installation folder, which no peer has.
bool updater_file(const std::string& name) {
    return name.rfind("autoupdate", 0) == 0 || name.rfind("Config/", 0) == 0 ||
           name.rfind("_backup.", 0) == 0 || name.rfind("_downloads/", 0) == 0;
}

// Bytes of object bodies the server sent (single and bulk) after line `from`.
uint64_t bytes_sent(const fs::path& access_log, size_t from, size_t* lines) {
    std::istringstream log(bench::slurp(access_log));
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

fs::path object_path(const fs::path& store, const std::string& id) {
    return store / "objects" / id.substr(0, 2) / id;
}

uint64_t stored_size(const fs::path& store, const std::set<std::string>& ids) {
    uint64_t total = 0;
    for (const auto& id : ids) total += fs::file_size(object_path(store, id));
    return total;
}

void check(bool same, const char* what) {
    if (same) return;
    std::fprintf(stderr, "%s: the two sides differ; no figure\n", what);
    std::exit(1);
}

void figure(const char* name, double ours, double peer, double ratio, const char* op, double goal,
            const char* unit) {
    const std::string o = op;
    const bool met = o == "<" ? ratio < goal : o == "<=" ? ratio <= goal : ratio >= goal;
    std::printf("FIGURE %s ours=%.4g peer=%.4g ratio=%.3f goal=%s%g met=%s unit=%s\n", name, ours,
                peer, ratio, op, goal, met ? "yes" : "no", unit);
}

struct Best {
    Child best;
    void add(const Child& c) {
        if (best.code != 0 || c.seconds < best.seconds) best = c;
    }
};

// Runs `ZYT_updater update` in `game` and gives its peak RSS in KiB. A
// child's peak RSS as wait4 gives it starts from the RSS of the process it
// was forked from (the kernel keeps that over exec), and this program holds
// a release's names by now: the updater is started from /usr/bin/time, a
// small process, which reports its child's peak alone.
long peak_rss_of_update(const fs::path& game, Child* child = nullptr) {
    const fs::path peak = g_work / "peak-rss-kib";
    const Child install = run({"/usr/bin/time", "-f", "%M", "-o", peak.string(),
                               (g_build / "ZYT_updater").string(), "update"},
                              game);
    const long rss_kib = std::atol(bench::slurp(peak).c_str());
    if (install.code != 0 || rss_kib <= 0) {
        std::fprintf(stderr, "the install in %s failed, or no peak RSS in %s\n", game.c_str(),
                     peak.c_str());
        std::exit(1);
    }
    if (child) *child = install;
    return rss_kib;
}

void release_rss_figure(long kib) {
    // An absolute limit: no peer, the ratio is the figure itself.
    figure("peak_rss_cold_install_release", kib / 1024.0, 0, kib / 1024.0, "<=", 48, "MiB");
}

// Peak RSS of installing `count` small files from a store of their own.
long rss_of_install(int count, bench::RandomWords& random) {
    const fs::path release = g_work / "release-many", store = g_work / "store-many";
    bench::generate({count - 1, 64, 4096, 0, 0, 0}, release, random);
    bench::StoreServer server(g_build, store, g_work, "server-many");
    publish(store, "1.0", release, server.base() + "zyt/objects/");
    const fs::path game = g_work / "game-many";
    init_game(game, server.base());
    Child install;
    const long rss_kib = peak_rss_of_update(game, &install);
    check(bench::same_tree(game, release / bench::kInstalledPart, updater_file),
          "install of many files");
    std::printf("install of %d files: %.2f s, peak RSS %ld KiB (the time program's own: %ld KiB)\n",
                count, install.seconds, rss_kib, install.max_rss_kib);
    return rss_kib;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows in a log as it happens
    bench::Shape shape{20000, 1024, 64 * 1024, 50, 8, 64};
    int many_files = 100000, rounds = 2;
    bool keep = false, rss_only = false, release_rss_only = false;
    std::string work = (fs::temp_directory_path() / "zyt-bench-update").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small")
            shape = {2000, 1024, 64 * 1024, 5, 1, 4}, many_files = 10000, rounds = 3;
        else if (a == "--keep")
            keep = true;
        else if (a == "--rss-only")
            rss_only = true;
        else if (a == "--release-rss-only")
            release_rss_only = true;
        else if (a.starts_with("-")) {
            std::fprintf(stderr,
                         "usage: bench_update [--small] [--rss-only] [--release-rss-only] "
                         "[--keep] [work-dir]\n");
            return 2;
        } else
            work = a;
    }
    g_build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    g_work = fs::absolute(work);
    // The work folder is wiped first: only one this program made (its marker
    // inside) or an empty one, never a folder someone named by mistake.
    const fs::path marker = g_work / ".zyt-bench-update";
    std::error_code ec;
    if (fs::exists(g_work) && !fs::is_empty(g_work, ec) && !fs::exists(marker)) {
        std::fprintf(stderr,
                     "refusing to wipe %s: not empty and not a work folder of this benchmark\n",
                     g_work.c_str());
        return 1;
    }
    fs::remove_all(g_work);
    fs::create_directories(g_work / "store");
    std::ofstream{marker};

    bench::RandomWords random;
    const auto rss_figure = [many_files](long kib) {
        // An absolute limit: no peer, the ratio is the figure itself.
        const std::string name = "peak_rss_install_" + std::to_string(many_files) + "_files";
        figure(name.c_str(), kib / 1024.0, 0, kib / 1024.0, "<=", 32, "MiB");
    };
    if (rss_only) {
        rss_figure(rss_of_install(many_files, random));
        if (!keep) fs::remove_all(g_work);
        return 0;
    }
    const fs::path release = g_work / "release", store = g_work / "store";
    std::printf("generating %d small files (1-64 KiB) and %d large (%llu-%llu MiB)...\n",
                shape.small_files, shape.large_files,
                static_cast<unsigned long long>(shape.large_min_mib),
                static_cast<unsigned long long>(shape.large_max_mib));
    bench::Release r = bench::generate(shape, release, random);
    const std::set<std::string> all_ids = r.all_ids();

    bench::StoreServer server(g_build, store, g_work, "server");
    publish(store, "1.0", release, server.base() + "zyt/objects/");
    const fs::path game = g_work / "game", mirror = g_work / "rsync", fetched = g_work / "aria2c";
    if (release_rss_only) {
        init_game(game, server.base());
        const long kib = peak_rss_of_update(game);
        check(bench::same_tree(game, release / bench::kInstalledPart, updater_file),
              "cold install of the release");
        release_rss_figure(kib);
        if (!keep) fs::remove_all(g_work);
        return 0;
    }
    bench::RsyncDaemon rsyncd(release / bench::kInstalledPart, g_work);

    const std::string updater = (g_build / "ZYT_updater").string();
    const std::string rsync = "rsync -a " + rsyncd.url() + " " + quoted(mirror) + "/";
    {
        std::ofstream list(g_work / "aria2c.input");
        for (const auto& id : all_ids)
            list << server.base() << "zyt/objects/" << id.substr(0, 2) << "/" << id
                 << "\n  out=" << id.substr(0, 2) << "/" << id << "\n";
    }
    const std::string aria2c =
        "aria2c -j16 -q --console-log-level=error --file-allocation=none " +
        std::string("--allow-overwrite=true --auto-file-renaming=false -d ") + quoted(fetched) +
        " -i " + quoted(g_work / "aria2c.input");

    // Cold installs, interleaved rounds: every side starts from an empty folder.
    Best ours, by_rsync, by_aria2c;
    size_t mark = 0, after_ours = 0;
    long release_rss_kib = 0;
    uint64_t install_sent = 0;
    for (int i = 0; i < rounds; ++i) {
        init_game(game, server.base());
        bytes_sent(server.access_log(), 0, &mark);
        settle();
        Child install;
        release_rss_kib = std::max(release_rss_kib, peak_rss_of_update(game, &install));
        ours.add(install);
        install_sent = bytes_sent(server.access_log(), mark, &after_ours);
        fs::remove_all(mirror);
        settle();
        by_rsync.add(shell(rsync));
        fs::remove_all(fetched);
        settle();
        by_aria2c.add(shell(aria2c));
    }
    check(bench::same_tree(game, mirror, updater_file), "cold install against rsync");
    check(bench::same_tree(store / "objects", fetched,
                           [&](const std::string& name) {
                               return !all_ids.count(fs::path(name).filename().string());
                           }),
          "cold install against aria2c");

    // The 3% update, on both sides' last cold installs.
    size_t after_install = 0;
    bytes_sent(server.access_log(), 0, &after_install);
    const std::set<std::string> changed = bench::change(r, release, random);
    publish(store, "2.0", release, server.base() + "zyt/objects/");
    settle();
    const Child update = run({updater, "update", "2.0"}, game);
    size_t end = 0;
    const uint64_t update_sent = bytes_sent(server.access_log(), after_install, &end);
    settle();
    const Child rsync_update = shell(rsync);
    check(bench::same_tree(game, mirror, updater_file), "update against rsync");
    const uint64_t needed = stored_size(store, changed);

    // Repair of the unchanged installation from the disk, against reading
    // the same files with cat.
    Best repair, cat;
    for (int i = 0; i < rounds + 1; ++i) {
        bench::evict_tree(game);
        repair.add(run({updater, "repair"}, game));
        bench::evict_tree(mirror);
        cat.add(shell("find " + quoted(mirror) + " -type f -exec cat {} + >/dev/null"));
    }
    check(bench::same_tree(game, mirror, updater_file), "repair");

    const long rss_kib = rss_of_install(many_files, random);

    std::printf("release: %zu files, %zu changed for the update\n", r.ids.size(), changed.size());
    std::printf(
        "install: ours %.2f s (fetched %llu bytes, peak RSS %ld KiB), rsync %.2f s, "
        "aria2c %.2f s (best of %d)\n",
        ours.best.seconds, static_cast<unsigned long long>(install_sent), release_rss_kib,
        by_rsync.best.seconds, by_aria2c.best.seconds, rounds);
    std::printf("update:  ours %.2f s (fetched %llu bytes, changed objects %llu), rsync %.2f s\n",
                update.seconds, static_cast<unsigned long long>(update_sent),
                static_cast<unsigned long long>(needed), rsync_update.seconds);
    std::printf("repair:  ours %.2f s, cat %.2f s (best of %d)\n", repair.best.seconds,
                cat.best.seconds, rounds + 1);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    figure("cold_install_vs_rsync", ours.best.seconds, by_rsync.best.seconds,
           ratio(ours.best.seconds, by_rsync.best.seconds), "<", 1.0, "s");
    figure("cold_install_vs_aria2c", ours.best.seconds, by_aria2c.best.seconds,
           ratio(ours.best.seconds, by_aria2c.best.seconds), "<", 1.0, "s");
    figure("update_bytes_vs_changed_objects", static_cast<double>(update_sent),
           static_cast<double>(needed),
           ratio(static_cast<double>(update_sent), static_cast<double>(needed)), "<=", 1.05, "B");
    figure("update_vs_rsync", update.seconds, rsync_update.seconds,
           ratio(update.seconds, rsync_update.seconds), "<", 1.0, "s");
    rss_figure(rss_kib);
    release_rss_figure(release_rss_kib);
    figure("repair_evicted_vs_cat", repair.best.seconds, cat.best.seconds,
           ratio(repair.best.seconds, cat.best.seconds), "<=", 1.1, "s");
    if (!keep) fs::remove_all(g_work);
    return 0;
}
