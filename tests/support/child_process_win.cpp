/*
 * Lets the test binary serve as its own child process. A static initializer looks for kChildFlag
 * as the first argument and, when it is there, runs the named job and exits. In the parent,
 * child_command builds the argument list, ChildProcess starts it and keeps its handle, and
 * read_echo takes apart what an echo job wrote. The two sides exchange results only through files
 * and the exit code.
 */
#include "support/child_process_win.h"

#include "platform/platform_setup.h"
// Before every Windows header: it sets their defines.
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <cwchar>
#include <stdexcept>

#include "platform/lock_file.h"

namespace orn::test {

namespace {

// Written under another name and renamed, so that a parent polling for the
// file never reads it half written.
void write_all(const std::wstring& path, const void* data, size_t size) {
    const std::wstring part = path + L".part";
    HANDLE h = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
    ::CloseHandle(h);
    ::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// argv[1] is the flag, argv[2] the job and the rest its parameters. An unknown job, or one with
// too few parameters, ends with 99.
[[noreturn]] void child_main(int argc, wchar_t** argv) {
    const std::wstring job = argc > 2 ? argv[2] : L"";
    if (job == L"echo" && argc > 3) {
        std::wstring text = ::GetCommandLineW();
        // The NUL closes each piece, the raw command line first, so that read_echo can split them
        // again and an empty argument is not lost.
        text += L'\0';
        for (int i = 0; i < argc; ++i) {
            if (i == 1 || i == 2 || i == 3) continue;  // the flag, the job, the file
            text += argv[i];
            text += L'\0';
        }
        write_all(argv[3], text.data(), text.size() * sizeof(wchar_t));
        ::ExitProcess(0);
    }
    if (job == L"exit" && argc > 3) ::ExitProcess(std::wcstoul(argv[3], nullptr, 10));
    if (job == L"sleep" && argc > 3) {
        ::Sleep(std::wcstoul(argv[3], nullptr, 10));
        ::ExitProcess(0);
    }
    if (job == L"lock" && argc > 4) {
        bool taken = false;
        try {
            taken = open_lock_file(argv[3], true);
        } catch (const std::exception&) {
        }
        // Written only after the attempt, so a parent that sees the file knows the outcome is
        // settled. An exception from open_lock_file counts as refused.
        write_all(argv[4], taken ? "1" : "0", 1);
        if (!taken) ::ExitProcess(1);
        ::Sleep(60000);
        ::ExitProcess(0);
    }
    ::ExitProcess(99);
}

// Runs before main(): a child never reaches the test runner.
const bool g_child_checked = [] {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv && argc > 1 && std::wcscmp(argv[1], kChildFlag) == 0) child_main(argc, argv);
    ::LocalFree(argv);
    return true;
}();

}  // namespace

ArgumentList child_command(const ArgumentList& job) {
    ArgumentList list{module_path(), kChildFlag};
    list.insert(list.end(), job.begin(), job.end());
    return list;
}

Echo read_echo(const PathString& file) {
    Echo echo;
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return echo;
    std::wstring text;
    wchar_t buffer[4096];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got / sizeof(wchar_t));
    ::CloseHandle(h);
    size_t start = 0;
    // For "cmd", "a" and "", each ended by a NUL, command_line becomes "cmd" and args "a" and "".
    // Only the first piece can start at 0, even when it is empty.
    for (size_t end; (end = text.find(L'\0', start)) != std::wstring::npos; start = end + 1) {
        std::wstring piece = text.substr(start, end - start);
        if (start == 0)
            echo.command_line = piece;
        else
            echo.args.push_back(piece);
    }
    return echo;
}

ChildProcess::ChildProcess(const ArgumentList& list) {
    // CreateProcessW may write into its command line, so it needs this modifiable string.
    std::wstring line = build_command_line(list, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info))
        throw std::runtime_error("CreateProcessW failed");
    ::CloseHandle(info.hThread);
    // While this handle stays open, Windows does not give the pid to another process.
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
    kill();
    ::CloseHandle(process_);
}

uint32_t ChildProcess::wait(double seconds) {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
        return kUnknownExitCode;
    DWORD code = kUnknownExitCode;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

void ChildProcess::kill() {
    // A child that has already ended keeps its own exit code. Otherwise the code becomes 1, and
    // the second wait is needed because TerminateProcess returns before the process is gone.
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
}

bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports this function.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool elevation_would_prompt() {
    if (running_under_wine()) return false;
    HANDLE token = nullptr;
    // When the token cannot be opened or queried, the answer is that a prompt would appear.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const bool known =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return !known || !elevation.TokenIsElevated;
}

}  // namespace orn::test
