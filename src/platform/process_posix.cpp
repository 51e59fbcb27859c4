// POSIX processes: the running executable, starting programs, OS restart.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace orn {

namespace {

std::atomic<RestartHook> g_restart_hook{nullptr};

// Spawn attributes that give the child a clean signal state, whatever the
// caller blocked or ignored (SIGPIPE is commonly ignored by network code).
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

  private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

// Descriptors are not inherited (as with handles on Windows): the child gets
// only stdin, stdout and stderr.
class SpawnFileActions {
  public:
    SpawnFileActions() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (ok_) posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    }
    ~SpawnFileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    const posix_spawn_file_actions_t* get() const {
        return ok_ ? &actions_ : nullptr;
    }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Starts list[0]; throws OSError(context + program) when it cannot start.
pid_t spawn(const ArgumentList& list, const char* context) {
    if (list.empty() || list[0].empty()) throw OSError(context, ENOENT);
    const PathString& program = list[0];
    auto fail = [&](int err) { throw OSError(context + path_utf8(program), err); };
    const bool searched = program.find('/') == PathString::npos;
    // A program that cannot be executed must fail here, not come back as the
    // child's exit code 127.
    if (!searched && ::access(program.c_str(), X_OK) != 0) fail(errno);
    std::vector<char*> argv;
    argv.reserve(list.size() + 1);
    for (const PathString& a : list) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    SpawnAttributes attr;
    SpawnFileActions actions;
    pid_t pid = 0;
    int err =
        searched
            ? posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (err != 0) fail(err);
    return pid;
}

// Exit status as a number: the exit code, 128 + the signal for a child that a
// signal ended (the shells' convention), kUnknownExitCode when unreadable.
uint32_t wait_for_child(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return kUnknownExitCode;
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return kUnknownExitCode;
}

}  // namespace

PathString module_path() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return PathString();
        if (static_cast<size_t>(n) < buffer.size()) return PathString(buffer.data(), n);
        if (buffer.size() >= (1u << 16)) return PathString();
        buffer.resize(buffer.size() * 2);
    }
}

uint32_t current_process_id() {
    return static_cast<uint32_t>(::getpid());
}

uint32_t run_process(const ArgumentList& list, bool wait) {
    pid_t pid = spawn(list, "Can't run ");
    if (wait) return wait_for_child(pid);
    // Nobody waits for this child; collect it when it ends so that it does not
    // linger as a zombie for the rest of this process.
    try {
        std::thread([pid] { wait_for_child(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is collected when this process ends.
    }
    return 0;
}

uint32_t run_elevated(const ArgumentList& list) {
    // The installation belongs to the player: the copy runs as the same user
    // and meets the file system's own permission checks.
    const uint32_t code = wait_for_child(spawn(list, "RunAs: "));
    // The exit status kept only the low byte of the copy's code.
    if (code == (kRestartPendingExitCode & 0xFF)) return kRestartPendingExitCode;
    return code;
}

void set_restart_hook(RestartHook hook) {
    g_restart_hook.store(hook);
}

void restart_system(const PathString& message) {
    RestartHook hook = g_restart_hook.load();
    if (hook && hook(message)) return;
    // Restarting a desktop Linux machine from a game updater is the
    // administrator's decision: report that it was not done.
    throw OSError("Can't restart", ENOSYS);
}

}  // namespace orn
