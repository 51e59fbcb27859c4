// Windows: waiting for another process (not necessarily our child) to end.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/os_error.h"
#include "platform/process_wait.h"

namespace orn {

namespace {

using Clock = std::chrono::steady_clock;

// Slices short enough that `cancelled` is asked well within its 100 ms.
constexpr double kSliceSeconds = 0.05;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

DWORD slice_ms(double left) {
    return static_cast<DWORD>(std::min(left, kSliceSeconds) * 1000.0);
}

class ProcessHandle {
  public:
    explicit ProcessHandle(uint32_t pid) : h_(::OpenProcess(SYNCHRONIZE, FALSE, pid)) {}
    ~ProcessHandle() {
        if (h_) ::CloseHandle(h_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace

WaitResult wait_for_process_exit(uint32_t pid, double seconds,
                                 const std::function<bool()>& cancelled) {
    const Clock::time_point start = Clock::now();
    // An id that no longer names a process cannot be opened: it has ended.
    ProcessHandle process(pid);
    if (!process.get()) return WaitResult::ended;
    DWORD slice = 0;
    for (;;) {
        const DWORD r = ::WaitForSingleObject(process.get(), slice);
        if (r == WAIT_OBJECT_0) return WaitResult::ended;
        if (r != WAIT_TIMEOUT) {
            const int code = static_cast<int>(::GetLastError());
            throw OSError("Wait for process", code);
        }
        if (cancelled && cancelled()) return WaitResult::cancelled;
        const double left = seconds - seconds_since(start);
        if (left <= 0) return WaitResult::timed_out;
        slice = slice_ms(left);
    }
}

bool sleep_unless(double seconds, const std::function<bool()>& cancelled) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (cancelled && cancelled()) return true;
        const double left = seconds - seconds_since(start);
        if (left <= 0) return false;
        ::Sleep(slice_ms(left));
    }
}

}  // namespace orn
