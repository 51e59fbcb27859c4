// Win32 form of the window: dialog 129 runs modeless on a thread of its own,
// which does nothing but pump its messages. The main thread changes the
// window's controls with ordinary (synchronous) window calls, and runs the
// message boxes and the dialogs 130 and 131 modally itself. The cancel signal
// is a manual-reset event: raised by the window's thread, tested and lowered
// by the main thread.
#include <windows.h>

#include "platform/platform_setup.h"
// The two after windows.h: they need its types.
#include <commctrl.h>
#include <process.h>
#include <shellapi.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/system_info.h"
#include "ui/gui_controller.h"
#include "ui/progress_view.h"
#include "ui/resources/dialog_ids.h"
#include "ui/win_dialogs.h"

namespace orn::Updater {

namespace {

// A joinable thread started through the C runtime (so the runtime's
// per-thread state is set up and freed). The body's exceptions end there.
class DialogThread {
  public:
    DialogThread() = default;
    DialogThread(const DialogThread&) = delete;
    DialogThread& operator=(const DialogThread&) = delete;
    ~DialogThread() {
        try {
            join();
        } catch (...) {
        }
    }

    // False when the thread cannot be started.
    bool start(std::function<void()> body) {
        auto* copy = new std::function<void()>(std::move(body));
        const uintptr_t handle = _beginthreadex(nullptr, 0, &run, copy, 0, nullptr);
        if (!handle) {
            delete copy;
            return false;
        }
        handle_ = reinterpret_cast<HANDLE>(handle);
        return true;
    }

    void join() {
        if (!handle_) return;
        if (WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0) {
            CloseHandle(std::exchange(handle_, nullptr));
            return;
        }
        const DWORD code = GetLastError();
        TerminateThread(handle_, 1);
        CloseHandle(std::exchange(handle_, nullptr));
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "Wait for working thread failed with code " + std::to_string(code));
    }

  private:
    static unsigned __stdcall run(void* arg) {
        auto* body = static_cast<std::function<void()>*>(arg);
        try {
            (*body)();
        } catch (...) {
        }
        delete body;
        return 0;
    }

    HANDLE handle_ = nullptr;
};

struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

bool is_command_to_cancel(UINT message, WPARAM wparam) {
    return message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL);
}

// The button, Enter and Escape (commands 1 and 2 from the dialog manager)
// and closing the window all cancel, even while the button is hidden.
INT_PTR CALLBACK progress_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (is_command_to_cancel(message, wparam)) {
        if (auto cancel = reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            SetEvent(cancel);
        return TRUE;
    }
    return FALSE;
}

// Milliseconds for a wait of `seconds`, within what a finite wait can take.
DWORD wait_milliseconds(double seconds, bool round_up) {
    double ms = seconds * 1000.0;
    if (round_up) ms = std::ceil(ms);
    if (!(ms > 0)) return 0;  // also NaN
    if (ms >= static_cast<double>(INFINITE - 1)) return INFINITE - 1;
    return static_cast<DWORD>(ms);
}

}  // namespace

struct GuiController::Impl {
    HANDLE cancel = nullptr;
    HANDLE ready = nullptr;
    DialogThread thread;

    // Written by the window's thread before `ready` is raised; read-only after.
    HWND window = nullptr;
    HWND status = nullptr;
    HWND bar = nullptr;
    HWND cancel_button = nullptr;

    // Main thread only: bar position and the status text's redraw limit.
    ProgressView view{[] { return elapsed_seconds(); }};

    void run_window();
    void set_bar_mode(bool indeterminate);
};

void GuiController::Impl::run_window() {
    HWND created =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZYT_DIALOG_PROGRESS),
                           nullptr, progress_proc, 0);
    if (created) {
        SetWindowLongPtrW(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cancel));
        status = static_cast<HWND>(win::static_text(created));
        bar = GetDlgItem(created, ZYT_CONTROL_PROGRESS_BAR);
        cancel_button = GetDlgItem(created, IDCANCEL);
        window = created;
        ShowWindow(created, SW_SHOW);
    }
    SetEvent(ready);
    if (!created) return;

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsWindow(created) && IsDialogMessageW(created, &msg)) continue;
        TranslateMessage(&msg);
        if (is_command_to_cancel(msg.message, msg.wParam)) SetEvent(cancel);
        DispatchMessageW(&msg);
    }
    // Only the thread that made a window may destroy it.
    DestroyWindow(created);
}

void GuiController::Impl::set_bar_mode(bool indeterminate) {
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (indeterminate) {
        SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    } else {
        SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        SendMessageW(bar, PBM_SETRANGE32, 0, ProgressView::kRange);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
    }
}

GuiController::GuiController() : impl_(std::make_unique<Impl>()) {
    log_header();
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    impl_->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl_->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!impl_->cancel || !impl_->ready) {
        const DWORD code = GetLastError();
        if (impl_->cancel) CloseHandle(impl_->cancel);
        if (impl_->ready) CloseHandle(impl_->ready);
        throw OSError("Create event", static_cast<int>(code));
    }
    Impl* impl = impl_.get();
    // Without the thread, or without the window, waiting for `ready` would
    // never end: the caller gets an error and may use the console instead.
    const bool started = impl->thread.start([impl] { impl->run_window(); });
    if (started) WaitForSingleObject(impl->ready, INFINITE);
    if (!impl->window) {
        impl->thread.join();
        CloseHandle(impl->ready);
        CloseHandle(impl->cancel);
        throw std::runtime_error(started ? "The progress window cannot be created"
                                         : "The progress window's thread cannot be started");
    }
}

GuiController::~GuiController() {
    PostMessageW(impl_->window, WM_QUIT, 0, 0);
    try {
        impl_->thread.join();
    } catch (const std::exception& e) {
        try {
            log_error("%s", e.what());
        } catch (...) {
        }
    }
    CloseHandle(impl_->ready);
    CloseHandle(impl_->cancel);
    close_log();
}

bool GuiController::is_cancelled() {
    return WaitForSingleObject(impl_->cancel, 0) == WAIT_OBJECT_0;
}

void GuiController::sleep(float seconds) {
    if (WaitForSingleObject(impl_->cancel, wait_milliseconds(seconds, true)) == WAIT_OBJECT_0)
        throw UserCancelled();
}

void GuiController::begin_task(const std::string& title, bool cancellable, uint64_t total,
                               bool show_bytes) {
    Controller::begin_task(title, cancellable, total, show_bytes);
    ResetEvent(impl_->cancel);
    impl_->view.begin_stage(cancellable, total == 0);
    impl_->set_bar_mode(total == 0);
    set_progress(0, title);
    ShowWindow(impl_->cancel_button, cancellable ? SW_SHOW : SW_HIDE);
}

void GuiController::show_progress_bar(bool show) {
    ShowWindow(impl_->bar, show ? SW_SHOW : SW_HIDE);
}

void GuiController::show_window(bool show) {
    ShowWindow(impl_->window, show ? SW_SHOW : SW_HIDE);
}

void GuiController::show_info(const std::string& message) {
    log_status("%s", message.c_str());
    show_window(false);
    MessageBoxW(nullptr, to_native(message).c_str(), L"Info",
                MB_OK | MB_ICONINFORMATION | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    show_window(true);
}

void GuiController::show_error(const std::string& message) {
    log_error("%s", message.c_str());
    show_window(false);
    MessageBoxW(nullptr, to_native(message).c_str(), L"Error",
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    show_window(true);
}

bool GuiController::ask_retry(const std::string& message) {
    const bool retry =
        MessageBoxW(nullptr, to_native(message).c_str(), L"Error",
                    MB_RETRYCANCEL | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND) == IDRETRY;
    log_status("Got %s when asked to retry: %s", retry ? "RETRY" : "CANCEL", message.c_str());
    return retry;
}

bool GuiController::ask_update(const UpdateOffer& offer) {
    log_status("Asking to update to %s. Changelog: %s", offer.offered_version.c_str(),
               offer.changelog_url.c_str());
    show_window(false);
    const INT_PTR result = win::run_update_offer(offer);
    show_window(true);
    // A dialog that could not open counts as yes: only "Later..." says no.
    const bool yes = result != IDCANCEL;
    log_status("Got %s", yes ? "YES" : "NO");
    return yes;
}

void GuiController::show_self_updated(const std::string& version, const std::string& changelog) {
    log_status("Successfully updated to %s", version.c_str());
    show_window(false);
    win::run_self_updated(version, changelog);
    show_window(true);
}

bool GuiController::ask_yes_no(const std::string& question) {
    log_status("Asking Yes/No: %s", question.c_str());
    const bool yes =
        MessageBoxW(nullptr, to_native(question).c_str(), L"Please, decide",
                    MB_YESNO | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND) == IDYES;
    log_status("Got %s when asked: %s", yes ? "YES" : "NO", question.c_str());
    return yes;
}

bool GuiController::wait_for_process(uint32_t pid, float seconds) {
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.h) return true;  // gone already, or never was
    const HANDLE handles[2] = {process.h, impl_->cancel};
    const DWORD result =
        WaitForMultipleObjects(2, handles, FALSE, wait_milliseconds(seconds, false));
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + 1) throw UserCancelled();
    if (result == WAIT_TIMEOUT) return false;
    throw OSError("Wait for process", static_cast<int>(GetLastError()));
}

void GuiController::set_progress(double fraction, const std::string& text) {
    const bool text_taken = impl_->view.set_progress(fraction, text);
    SendMessageW(impl_->bar, PBM_SETPOS, static_cast<WPARAM>(impl_->view.state().position), 0);
    if (text_taken) SetWindowTextW(impl_->status, to_native(text).c_str());
}

void GuiController::debug_output(const std::string& line) {
    OutputDebugStringA(line.c_str());
}

}  // namespace orn::Updater
