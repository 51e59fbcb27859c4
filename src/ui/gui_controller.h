// A Controller with a window: one progress window for the whole run (status
// text, a bar, a Cancel button), message boxes and two dialogs (the update
// offer, the result of a self-update).
//
// Threads: every operation is called from the main thread. The window lives
// on a thread of its own that runs the toolkit's loop, so it stays responsive
// while the main thread works. GTK: the main thread never touches the
// toolkit but hands each change to that thread, and waits for the answer of
// a dialog. Win32: the main thread changes the window's controls with window
// calls that Windows delivers to that thread synchronously, and runs the
// message boxes and dialogs itself. The cancel signal is the only state both
// threads change.
//
// Construction throws std::runtime_error when the toolkit cannot start (no
// display; on Windows, no window or thread); the caller then uses another
// front-end. The destructor ends the window's thread, joins it and closes
// the log.
//
// debug_output: GTK writes each log line to stderr when ZYT_DEBUG_OUTPUT is
// set to a non-empty value, and nothing otherwise; Win32 hands it to the
// debugger (OutputDebugStringA).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller.h"

namespace orn::Updater {

class GuiController : public Controller {
  public:
    GuiController();
    ~GuiController() override;

    bool is_cancelled() override;
    void sleep(float seconds) override;
    void begin_task(const std::string& title, bool cancellable, uint64_t total,
                    bool show_bytes) override;
    void show_progress_bar(bool show) override;
    void show_window(bool show) override;
    void show_info(const std::string& message) override;
    void show_error(const std::string& message) override;
    bool ask_retry(const std::string& message) override;
    bool ask_update(const UpdateOffer& offer) override;
    void show_self_updated(const std::string& version, const std::string& changelog) override;
    bool ask_yes_no(const std::string& question) override;
    bool wait_for_process(uint32_t pid, float seconds) override;
    void set_progress(double fraction, const std::string& text) override;
    void debug_output(const std::string& line) override;

    // The progress window's title; the dialogs have their own captions.
    static constexpr const char* kWindowTitle = "ZYT updater";

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn::Updater
