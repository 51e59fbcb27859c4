// A Controller for runs without a display: stage titles, messages and a
// progress line go to an output stream (stderr), questions are read from an
// input stream (stdin). When no answer can be read, the update offer counts
// as accepted (like a dialog that failed to open) and every other question
// as no. Ctrl-C (SIGINT) requests cancellation.
#pragma once

#include <atomic>
#include <iosfwd>

#include "controller/controller.h"

namespace orn::Updater {

class ConsoleController : public Controller {
  public:
    ConsoleController(std::istream& in, std::ostream& out, bool handle_interrupt = true);
    ~ConsoleController() override;

    bool is_cancelled() override;
    void sleep(float seconds) override;
    void begin_task(const std::string& title, bool cancellable, uint64_t total,
                    bool show_bytes) override;
    void show_progress_bar(bool show) override;
    void show_info(const std::string& message) override;
    void show_error(const std::string& message) override;
    bool ask_retry(const std::string& message) override;
    bool ask_update(const UpdateOffer& offer) override;
    void show_self_updated(const std::string& version, const std::string& changelog) override;
    bool ask_yes_no(const std::string& question) override;
    bool wait_for_process(uint32_t pid, float seconds) override;
    void set_progress(double fraction, const std::string& text) override;
    void debug_output(const std::string& line) override;

    // Set from the SIGINT handler; any thread may set it.
    void request_cancel() { cancel_requested_ = true; }

  private:
    // The answer read, or `fallback` when nothing can be read.
    bool read_answer(bool fallback);
    void end_progress_line();

    std::istream& in_;
    std::ostream& out_;
    bool handle_interrupt_;
    std::atomic<bool> cancel_requested_{false};
    bool cancellable_ = false;
    bool show_bar_ = true;
    double last_draw_ = -10;
    bool progress_line_open_ = false;
};

}  // namespace orn::Updater
