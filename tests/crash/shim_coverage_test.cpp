// The shim that picks the crash points must see every file-system-changing
// system call of the applying copy: its count of a first install equals what
// strace records for the same process, call by call.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/crash_sweep.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"

namespace orn::test {
namespace {

const char* const kTraced =
    "trace=open,openat,creat,write,writev,pwrite64,pwritev,pwritev2,rename,renameat,renameat2,"
    "link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,mkdir,mkdirat,truncate,ftruncate,"
    "fallocate,fsync,fdatasync,copy_file_range,sendfile";

// The call's kind as the shim names it, for a comparison by kind.
std::string kind(const std::string& name) {
    if (name.find("open") != std::string::npos || name == "creat" ||
        (name.rfind("mk", 0) == 0 && name.find("stemp") != std::string::npos))
        return "open";
    if (name == "mkdtemp") return "mkdir";
    if (name.find("write") != std::string::npos) return "write";
    if (name.find("sync") != std::string::npos) return "sync";
    static const std::vector<std::string> kinds = {"rename", "link", "mkdir", "truncate"};
    for (const auto& k : kinds)
        if (name.find(k) != std::string::npos)
            return k == "link" && name.find("unlink") == 0 ? "unlink" : k;
    return name;
}

// A descriptor strace shows as "3</some/file>" is a regular file unless it
// is a device, a pipe or a socket.
bool regular_fd(const std::string& annotation) {
    return annotation.size() > 1 && annotation[0] == '/' && annotation.rfind("/dev/", 0) != 0 &&
           annotation.rfind("/proc/", 0) != 0;
}

// Counts by kind of the calls in `trace` (strace -f -y) made by the threads `tids`
// that change the file system.
std::map<std::string, int> strace_counts(const std::string& trace, const std::set<int>& tids) {
    static const std::regex line_re(R"(^(\d+) +(\w+)\((.*)$)");
    static const std::regex fd_re(R"((\d+)<([^>]*)>)");
    std::map<std::string, int> out;
    std::istringstream in(trace);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, line_re) || !tids.count(std::stoi(m[1]))) continue;
        // The shim's own bookkeeping.
        if (line.find("/crash.") != std::string::npos) continue;
        // The thread sanitizer's runtime makes, fills and removes a file of
        // its own at start, with system calls no program makes.
        if (line.find("/tsan.rodata.") != std::string::npos) continue;
        const std::string name = m[2];
        const std::string args = m[3];
        const std::string k = kind(name);
        if (k == "open" && name != "creat" &&
            !std::regex_search(args, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")))
            continue;
        if (k == "write" || name == "ftruncate" || name == "fallocate" || name == "sendfile" ||
            name == "copy_file_range") {
            std::vector<std::string> fds;
            for (auto it = std::sregex_iterator(args.begin(), args.end(), fd_re);
                 it != std::sregex_iterator(); ++it)
                fds.push_back((*it)[2]);
            const size_t out_fd = name == "copy_file_range" ? 1 : 0;
            if (fds.size() <= out_fd || !regular_fd(fds[out_fd])) continue;
        }
        ++out[k];
    }
    return out;
}

std::string show(const std::map<std::string, int>& counts) {
    std::string out;
    for (const auto& [k, n] : counts) out += k + "=" + std::to_string(n) + " ";
    return out;
}

TEST(CrashShim, CountsEveryFileSystemChangeStraceSees) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the shim cannot be preloaded before the address sanitizer's runtime";
#endif
    const ProgramResult which = run_program({"/bin/sh", "-c", "command -v strace"});
    if (which.exit_code != 0) GTEST_SKIP() << "strace is not installed (scripts/deps.sh)";
    const std::string strace = which.output.substr(0, which.output.find('\n'));
    ReleaseFixture f;
    const ReleaseFiles files = sample_release();
    f.publish("1.0", files);
    f.init_game({"base", "maps"}, "EN");
    f.write_game("data/config.ini", "the player's own settings");

    CrashSweep sweep(f, ZYT_CRASH_SHIM);
    sweep.prepare(f.argv({"update"}), {ReleaseFixture::expected(files, {"base", "maps"}, "EN"),
                                       {{"data/config.ini", "the player's own settings"}},
                                       {}});
    ASSERT_FALSE(HasFatalFailure());
    const PathString trace = f.dir / "strace.log";
    const std::vector<CountedCall> calls =
        sweep.count_calls({strace, "-f", "-qq", "-y", "-e", kTraced, "-o", trace});
    ASSERT_FALSE(calls.empty());

    std::set<int> tids;
    std::map<std::string, int> shim;
    for (const auto& c : calls) {
        tids.insert(c.tid);
        ++shim[kind(c.call)];
    }
    EXPECT_EQ(show(shim), show(strace_counts(read_file(trace), tids)));
    // The applying copy writes files, renames them into place and syncs.
    for (const char* k : {"open", "write", "rename", "sync"}) EXPECT_GT(shim[k], 0) << k;
}

}  // namespace
}  // namespace orn::test
