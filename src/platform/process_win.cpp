// Windows processes: the running executable, starting programs, OS restart.
#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <atomic>
#include <vector>

#include "platform/process.h"

namespace orn {

namespace {

std::atomic<RestartHook> g_restart_hook{nullptr};

// SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION |
// SHTDN_REASON_MINOR_INSTALLATION: a planned restart after an installation.
constexpr DWORD kRestartReason = 0x80040002;
// SHUTDOWN_RESTART | SHUTDOWN_RESTARTAPPS
constexpr DWORD kInitiateShutdownFlags = 0x84;

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() {
        if (h_) ::CloseHandle(h_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// Blocks until the process ends; kUnknownExitCode when its code cannot be read.
uint32_t wait_for_exit_code(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = kUnknownExitCode;
    if (!::GetExitCodeProcess(process, &code)) code = kUnknownExitCode;
    return code;
}

using InitiateShutdownFn = DWORD(WINAPI*)(LPWSTR, LPWSTR, DWORD, DWORD, DWORD);

// Restart through InitiateShutdownW; false on systems that lack it.
bool initiate_restart(const PathString& message) {
    HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
    FARPROC proc = advapi ? ::GetProcAddress(advapi, "InitiateShutdownW") : nullptr;
    if (!proc) return false;
    auto initiate = reinterpret_cast<InitiateShutdownFn>(reinterpret_cast<void*>(proc));
    std::vector<wchar_t> text(message.begin(), message.end());
    text.push_back(L'\0');
    const DWORD r = initiate(nullptr, text.data(), 0, kInitiateShutdownFlags, kRestartReason);
    if (r != ERROR_SUCCESS) throw OSError("InitiateShutdown failed", static_cast<int>(r));
    return true;
}

void exit_windows_restart() {
    if (!::ExitWindowsEx(EWX_REBOOT | EWX_RESTARTAPPS, kRestartReason))
        throw OSError("ExitWindowsEx failed", static_cast<int>(::GetLastError()));
}

void enable_shutdown_privilege() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
        throw OSError("OpenProcessToken failed", static_cast<int>(::GetLastError()));
    OwnedHandle token(raw);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid))
        throw OSError("LookupPrivilegeValue failed", static_cast<int>(::GetLastError()));
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr))
        throw OSError("AdjustTokenPrivileges failed", static_cast<int>(::GetLastError()));
    // The call succeeds without granting a privilege the account lacks; say
    // so here rather than leave the restart call to fail with a vaguer code.
    const DWORD granted = ::GetLastError();
    if (granted == ERROR_NOT_ALL_ASSIGNED)
        throw OSError("AdjustTokenPrivileges failed", static_cast<int>(granted));
}

}  // namespace

PathString module_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return PathString();
        // A path that fills the buffer was cut short: try again with more room.
        if (n < buffer.size()) return PathString(buffer.data(), n);
        if (buffer.size() >= 32768) return PathString();
        buffer.resize(buffer.size() * 2);
    }
}

uint32_t current_process_id() {
    return static_cast<uint32_t>(::GetCurrentProcessId());
}

uint32_t run_process(const ArgumentList& list, bool wait) {
    if (list.empty() || list[0].empty()) throw OSError("Can't run ", ERROR_FILE_NOT_FOUND);
    // CreateProcessW may write into the command line.
    const PathString line = build_command_line(list, 0);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                          CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_CONSOLE, nullptr, nullptr,
                          &startup, &info)) {
        const int code = static_cast<int>(::GetLastError());
        throw OSError("Can't run " + to_utf8(list[0]), code);
    }
    ::CloseHandle(info.hThread);
    OwnedHandle process(info.hProcess);
    return wait ? wait_for_exit_code(process.get()) : 0;
}

uint32_t run_elevated(const ArgumentList& list) {
    if (list.empty() || list[0].empty()) throw OSError("RunAs: ", ERROR_FILE_NOT_FOUND);
    const PathString file = native_separators(list[0]);
    const PathString parameters = build_command_line(list, 1);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No shell error box: the caller reports the failure in its own words.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    // A refused elevation prompt fails here with ERROR_CANCELLED (1223).
    if (!::ShellExecuteExW(&info)) {
        const int code = static_cast<int>(::GetLastError());
        throw OSError("RunAs: " + to_utf8(list[0]), code);
    }
    // The shell may hand the request to a running program and start none.
    if (!info.hProcess) return kUnknownExitCode;
    OwnedHandle process(info.hProcess);
    return wait_for_exit_code(process.get());
}

void set_restart_hook(RestartHook hook) {
    g_restart_hook.store(hook);
}

void restart_system(const PathString& message) {
    RestartHook hook = g_restart_hook.load();
    if (hook && hook(message)) return;
    enable_shutdown_privilege();
    if (!initiate_restart(message)) exit_windows_restart();
}

}  // namespace orn
