/*
 * Polls for the end of a process, or of a time span, in naps of at most 50 ms. The process is
 * looked at first, then `cancelled`, then the clock, so with zero seconds an ended process is
 * still reported as ended. sleep_unless runs the same loop without a process.
 */
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/os_error.h"
#include "platform/process_wait.h"
#include "platform/system_info.h"

namespace orn {

namespace {

void nap(double seconds) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // On a signal nanosleep writes the unslept time back into ts, so the retry sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A zombie has ended; only its parent has not collected it yet.
bool is_zombie(uint32_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return true;  // gone between the checks
    char buffer[512];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The state follows the last ')' of the command name.
    std::string text(buffer);
    // A command name can hold ')' itself: in `7 (a) b) Z 1` the last one is followed by a space
    // and the state.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool has_ended(uint32_t pid) {
    // Signal 0 is not delivered, only checked. EPERM means the process exists under another user,
    // so it still gets the zombie check.
    if (kill(static_cast<pid_t>(pid), 0) != 0) {
        const int code = errno;
        if (code == ESRCH) return true;
        if (code != EPERM) throw OSError("Wait for process", code);
    }
    return is_zombie(pid);
}

}  // namespace

WaitResult wait_for_process_exit(uint32_t pid, double seconds,
                                 const std::function<bool()>& cancelled) {
    const double start = elapsed_seconds();
    for (;;) {
        if (has_ended(pid)) return WaitResult::ended;
        if (cancelled && cancelled()) return WaitResult::cancelled;
        double left = seconds - (elapsed_seconds() - start);
        if (left <= 0) return WaitResult::timed_out;
        nap(left < 0.05 ? left : 0.05);
    }
}

bool sleep_unless(double seconds, const std::function<bool()>& cancelled) {
    const double start = elapsed_seconds();
    for (;;) {
        if (cancelled && cancelled()) return true;
        double left = seconds - (elapsed_seconds() - start);
        if (left <= 0) return false;
        nap(left < 0.05 ? left : 0.05);
    }
}

}  // namespace orn
