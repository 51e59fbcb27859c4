// A Controller for runs without a display: stage titles, messages and a
// progress line go to an output stream (stderr), questions are read from an
// input stream (stdin). When no answer can be read, the update offer counts
// as accepted (like a dialog that failed to open, and the console says so)
// and every other question as no. Ctrl-C (SIGINT) requests cancellation;
// a cancelled run ends with "Cancelled.".
//
// Progress of a stage with a known total is one line: title, percentage,
// bytes (or units) done of the total, and for byte stages the rate and the
// time left (once the rate is steady, time_left.h). On a terminal that line
// is redrawn in place a few times a second; elsewhere (a pipe, a file) it is
// written as plain lines, at most one every few seconds. A stage that ends
// well (the next stage begins, or a message or result follows) always ends
// on its 100% frame with the totals, even when the reports stopped short of
// it (a download counts compressed bytes); one cut short by an error or a
// cancel ends on the last report instead.
//
// The streams are borrowed and must outlive the controller. Main thread
// only, except request_cancel().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "controller/controller.h"
#include "ui/time_left.h"

namespace orn::Updater {

class ConsoleController : public Controller {
  public:
    struct Options {
        bool handle_interrupt = true;
        // Whether `out` is a terminal; unset: detected when `out` is
        // std::cerr or std::cout, otherwise not a terminal.
        std::optional<bool> terminal;
        // Seconds on a monotonic clock; unset: elapsed_seconds().
        std::function<double()> clock;
    };

    // The numbers of one progress line.
    struct ProgressLine {
        std::string title;
        double fraction = 0;  // clamped to 0..1 when shown
        uint64_t done = 0;
        uint64_t total = 0;
        bool bytes = false;
        double rate = 0;                     // bytes per second; 0: unknown
        std::optional<double> seconds_left;  // bytes only; none: not shown
    };

    ConsoleController(std::istream& in, std::ostream& out, bool handle_interrupt = true);
    ConsoleController(std::istream& in, std::ostream& out, Options options);
    ~ConsoleController() override;

    bool is_cancelled() override;
    void sleep(float seconds) override;
    void begin_task(const std::string& title, bool cancellable, uint64_t total,
                    bool show_bytes) override;
    void show_progress_bar(bool show) override;
    void show_info(const std::string& message) override;
    void show_error(const std::string& message) override;
    void show_result(const std::string& message) override;
    void show_cancelled() override;
    bool ask_retry(const std::string& message) override;
    bool ask_update(const UpdateOffer& offer) override;
    void show_self_updated(const std::string& version, const std::string& changelog) override;
    bool ask_yes_no(const std::string& question) override;
    bool wait_for_process(uint32_t pid, float seconds) override;
    void set_progress(double fraction, const std::string& text) override;
    void debug_output(const std::string& line) override;

    // Set from the SIGINT handler; any thread may set it.
    void request_cancel() { cancel_requested_ = true; }

    bool is_terminal() const { return terminal_; }

    // The text of a progress line, without line end, e.g.
    // "Downloading update...  42.0%  12.5 / 30.0 MB  1.5 MB/s  0:12 left".
    static std::string format_progress(const ProgressLine& line);
    // The rate shown by Controller::progress_text() at the end of `text`
    // ("... @  1.5 MB/s"), in bytes per second; 0 when there is none.
    static double rate_of_progress_text(const std::string& text);

  private:
    // The answer read; none when nothing can be read.
    std::optional<bool> read_answer();
    void end_progress_line();
    // The stage ended well: its 100% frame, unless drawn already.
    void finish_stage();
    void draw_progress(double fraction, const std::string& text);
    void draw_line(const std::string& shown);
    // Plain output: the last report of a stage that was not written yet.
    void flush_plain_progress();
    double now() const;

    std::istream& in_;
    std::ostream& out_;
    bool handle_interrupt_;
    bool terminal_;
    std::function<double()> clock_;
    TimeLeft time_left_;
    std::atomic<bool> cancel_requested_{false};
    bool cancellable_ = false;
    bool show_bar_ = true;
    bool known_total_ = false;  // the stage declared a total
    bool finished_drawn_ = false;
    double last_draw_ = 0;
    bool drawn_in_stage_ = false;
    bool progress_line_open_ = false;
    size_t drawn_width_ = 0;  // characters of the line now on the terminal
    bool undrawn_ = false;    // a report was skipped since the last line
    double undrawn_fraction_ = 0;
    std::string undrawn_text_;
};

}  // namespace orn::Updater
