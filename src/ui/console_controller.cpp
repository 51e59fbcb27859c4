/*
 * Shows an update run on text streams: titles, messages and questions go out, answers come in, and
 * progress becomes either one line redrawn in place or occasional plain lines. begin_task resets
 * the stage state by which set_progress draws, holds back or drops a report. What follows decides
 * how the stage closes: finish_stage adds the full frame, while errors and cancels write only a
 * held-back report. Ctrl-C merely sets a flag, so cancelling takes effect at the next check of
 * is_cancelled.
 */
#include "ui/console_controller.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>

#include "platform/process_wait.h"
#include "platform/system_info.h"
#include "platform/terminal.h"

namespace orn::Updater {

namespace {

// A signal handler gets no context argument, so the controller to cancel is kept here. There is
// one slot: a later controller that handles interrupts replaces the earlier one.
std::atomic<ConsoleController*> g_interrupt_target{nullptr};

// Does no more than load an atomic pointer and set an atomic flag, because a signal can arrive in
// the middle of stream output or an allocation.
extern "C" void on_interrupt(int) {
    if (ConsoleController* c = g_interrupt_target.load()) c->request_cancel();
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A terminal shows a moving line; a log file or pipe would fill up with them.
constexpr double kTerminalRedrawSeconds = 0.5;
constexpr double kPlainLineSeconds = 5.0;

// Compares addresses, so a stream that merely shares a buffer with a standard one counts as plain
// output.
bool detect_terminal(const std::ostream& out) {
    if (&out == &std::cerr || &out == &std::clog) return stderr_is_terminal();
    if (&out == &std::cout) return stdout_is_terminal();
    return false;
}

// A format with a single conversion leaves b unused, which printf permits.
std::string printf_text(const char* fmt, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// "0:07", "12:30", "1:02:03".
std::string duration_text(double seconds) {
    // Rounded up, so a remainder of 0.2 s shows as 0:01 and not 0:00. 3723 s gives 1 hour, 62 % 60
    // = 2 minutes and 3 seconds: 1:02:03.
    const auto s = static_cast<unsigned long long>(std::ceil(seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

}  // namespace

ConsoleController::ConsoleController(std::istream& in, std::ostream& out, bool handle_interrupt)
    : ConsoleController(in, out, Options{handle_interrupt, std::nullopt, {}}) {}

ConsoleController::ConsoleController(std::istream& in, std::ostream& out, Options options)
    : in_(in),
      out_(out),
      handle_interrupt_(options.handle_interrupt),
      terminal_(options.terminal ? *options.terminal : detect_terminal(out)),
      clock_(std::move(options.clock)) {
    log_header();
    if (handle_interrupt_) {
        // Set before the handler is installed, so the first signal already finds its target. The
        // destructor goes the other way round: handler off first, then the pointer cleared.
        g_interrupt_target = this;
        std::signal(SIGINT, on_interrupt);
    }
}

ConsoleController::~ConsoleController() {
    if (handle_interrupt_) {
        std::signal(SIGINT, SIG_DFL);
        g_interrupt_target = nullptr;
    }
    // The held-back report goes out first. No full frame is drawn here, since destruction does not
    // show that the stage ended well.
    flush_plain_progress();
    end_progress_line();
    close_log();
}

bool ConsoleController::is_cancelled() {
    // A request made during a stage that cannot be cancelled has no effect there, and begin_task
    // clears it before the next stage.
    return cancel_requested_ && cancellable_;
}

void ConsoleController::sleep(float seconds) {
    // Checked before waiting, so a cancel that is already pending throws whatever the duration.
    if (is_cancelled()) throw UserCancelled();
    if (sleep_unless(seconds, [this] { return is_cancelled(); })) throw UserCancelled();
}

void ConsoleController::begin_task(const std::string& title, bool cancellable, uint64_t total,
                                   bool show_bytes) {
    // Must come before the base call: the closing frame reads the title and totals of the old
    // stage, which the base class is about to be given anew.
    finish_stage();
    Controller::begin_task(title, cancellable, total, show_bytes);
    cancellable_ = cancellable;
    cancel_requested_ = false;
    show_bar_ = true;
    known_total_ = total != 0;
    undrawn_ = false;
    finished_drawn_ = false;
    drawn_in_stage_ = false;
    // Counting from the stage start makes plain output wait its full interval before the first
    // line. A terminal ignores this for the first report, through drawn_in_stage_.
    last_draw_ = now();
    time_left_.begin(last_draw_);
    end_progress_line();
    out_ << title << std::endl;
}

void ConsoleController::show_progress_bar(bool show) {
    show_bar_ = show;
}

void ConsoleController::show_info(const std::string& message) {
    log_status("%s", message.c_str());
    // A message counts as a good end of the stage, so its full frame is drawn above the text.
    finish_stage();
    out_ << message << std::endl;
}

void ConsoleController::show_result(const std::string& message) {
    show_info(message);
}

void ConsoleController::show_error(const std::string& message) {
    log_error("%s", message.c_str());
    flush_plain_progress();
    end_progress_line();
    out_ << "Error: " << message << std::endl;
}

void ConsoleController::show_cancelled() {
    flush_plain_progress();
    end_progress_line();
    out_ << "Cancelled." << std::endl;
}

std::optional<bool> ConsoleController::read_answer() {
    // The prompts end without a newline, so they need a flush to be visible before the read
    // blocks.
    out_ << std::flush;
    std::string line;
    // End of input stays distinct from a "no", because ask_update accepts the offer in the first
    // case and declines in the second.
    if (!std::getline(in_, line)) return std::nullopt;
    std::string a = trim(line);
    // One list serves every question: y also retries, and r also means yes. Anything else, an
    // empty line included, is a no.
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "r" || a == "retry";
}

bool ConsoleController::ask_retry(const std::string& message) {
    end_progress_line();
    out_ << "Error: " << message << "\nRetry? [r = retry, anything else = cancel] ";
    bool retry = read_answer().value_or(false);
    log_status("Got %s when asked to retry: %s", retry ? "RETRY" : "CANCEL", message.c_str());
    return retry;
}

bool ConsoleController::ask_update(const UpdateOffer& offer) {
    log_status("Asking to update to %s. Changelog: %s", offer.offered_version.c_str(),
               offer.changelog_url.c_str());
    end_progress_line();
    out_ << "A new version is available: " << offer.offered_version;
    if (!offer.installed_version.empty()) out_ << " (installed: " << offer.installed_version << ")";
    out_ << "\n";
    if (!offer.changelog_url.empty()) out_ << "What's new: " << offer.changelog_url << "\n";
    out_ << "Update now? [y/n] ";
    const std::optional<bool> answer = read_answer();
    // As a dialog that cannot open: the offer is taken, and not in silence.
    if (!answer) {
        out_ << "\nNo answer can be read; taking the update to " << offer.offered_version << "."
             << std::endl;
        log_status("No answer can be read; taking the update to %s", offer.offered_version.c_str());
    }
    const bool yes = answer.value_or(true);
    log_status("Got %s", yes ? "YES" : "NO");
    return yes;
}

void ConsoleController::show_self_updated(const std::string& version,
                                          const std::string& changelog) {
    log_status("Successfully updated to %s", version.c_str());
    end_progress_line();
    out_ << "The updater was updated to version " << version << ".\n" << changelog << std::endl;
}

bool ConsoleController::ask_yes_no(const std::string& question) {
    log_status("Asking Yes/No: %s", question.c_str());
    end_progress_line();
    out_ << question << " [y/n] ";
    bool yes = read_answer().value_or(false);
    log_status("Got %s when asked: %s", yes ? "YES" : "NO", question.c_str());
    return yes;
}

bool ConsoleController::wait_for_process(uint32_t pid, float seconds) {
    return wait_for_process_or_cancel(pid, seconds);
}

void ConsoleController::set_progress(double fraction, const std::string& text) {
    // A stage of unknown size has no percentage worth showing.
    if (!show_bar_ || !known_total_) return;
    const bool finished = fraction >= 1.0;
    const double t = now();
    // The full frame skips the throttle but is drawn once per stage; the flag also keeps
    // finish_stage from repeating it.
    if (finished) {
        if (finished_drawn_) return;
        finished_drawn_ = true;
    } else if (terminal_) {
        // The first report of a stage is drawn at once, later ones throttled.
        if (drawn_in_stage_ && t - last_draw_ < kTerminalRedrawSeconds) return;
    } else if (t - last_draw_ < kPlainLineSeconds) {
        // A quick stage leaves one line, at its end.
        undrawn_ = true;
        // Each skipped report overwrites the one before. The done and total counts are not kept,
        // as draw_progress reads them when it runs.
        undrawn_fraction_ = fraction;
        undrawn_text_ = text;
        return;
    }
    last_draw_ = t;
    drawn_in_stage_ = true;
    draw_progress(fraction, text);
}

void ConsoleController::finish_stage() {
    // The full frame replaces a report still held back.
    undrawn_ = false;
    if (known_total_ && show_bar_ && !finished_drawn_) {
        finished_drawn_ = true;
        ProgressLine line;
        line.title = task_title();
        line.fraction = 1.0;
        line.done = task_total();
        line.total = task_total();
        line.bytes = task_shows_bytes();
        // What the stage really moved, over its whole time.
        if (line.bytes) line.rate = time_left_.average_rate(now(), task_done());
        draw_line(format_progress(line));
    }
    // Makes a second call harmless: a message followed by begin_task gives one full frame. Reports
    // arriving before the next begin_task are dropped too.
    known_total_ = false;
    end_progress_line();
}

void ConsoleController::flush_plain_progress() {
    if (!undrawn_) return;
    undrawn_ = false;
    // A lower report can still arrive after the full frame and be held back; writing it would make
    // the progress step backwards.
    if (!finished_drawn_) draw_progress(undrawn_fraction_, undrawn_text_);
}

void ConsoleController::draw_progress(double fraction, const std::string& text) {
    undrawn_ = false;
    ProgressLine line;
    line.title = task_title();
    line.fraction = fraction;
    line.done = task_done();
    line.total = task_total();
    line.bytes = task_shows_bytes();
    // The rate arrives only inside the report's text, so it is read back from there.
    line.rate = line.bytes ? rate_of_progress_text(text) : 0;
    if (line.bytes) line.seconds_left = time_left_.estimate(now(), line.done, line.total);
    draw_line(format_progress(line));
}

void ConsoleController::draw_line(const std::string& shown) {
    if (!terminal_) {
        out_ << shown << std::endl;
        return;
    }
    // Blank out what is left of a longer previous line.
    const std::string pad(drawn_width_ > shown.size() ? drawn_width_ - shown.size() : 0, ' ');
    // The carriage return goes back to the line start without a new line. After 40 characters, a
    // text of 34 gets 6 spaces to cover the rest.
    out_ << "\r" << shown << pad << std::flush;
    // Counted without the padding, since those cells are blank already.
    drawn_width_ = shown.size();
    progress_line_open_ = true;
}

std::string ConsoleController::format_progress(const ProgressLine& line) {
    // fmax returns its other operand for a NaN, so an undefined fraction shows as 0.0%.
    const double fraction = std::fmin(std::fmax(line.fraction, 0.0), 1.0);
    std::string text = line.title + printf_text("  %.1f%%", fraction * 100.0);
    if (!line.bytes) {
        return text + "  " + std::to_string(line.done) + " / " + std::to_string(line.total);
    }
    text += printf_text("  %.1f / %.1f MB", static_cast<double>(line.done) / 1e6,
                        static_cast<double>(line.total) / 1e6);
    if (line.rate > 0) {
        // The units of Controller::progress_text, so the log and the screen agree.
        const bool kb = line.rate < 500000.0;
        // Below 500000 bytes per second the unit is KB: 250000 gives 250.0 KB/s, 500000 gives 0.5
        // MB/s.
        text += printf_text(kb ? "  %.1f KB/s" : "  %.1f MB/s", line.rate / (kb ? 1e3 : 1e6));
    }
    // Left out once done reaches the total, even if an estimate is present.
    if (line.seconds_left && line.done < line.total)
        text += "  " + duration_text(*line.seconds_left) + " left";
    return text;
}

double ConsoleController::rate_of_progress_text(const std::string& text) {
    // Searched from the end, because the rate comes last in the text.
    const size_t at = text.rfind('@');
    if (at == std::string::npos) return 0;
    double value = 0;
    char unit[3] = {};
    // Both number and unit letter must match. "@  1.5 MB/s" yields 1.5 and M, hence 1500000.
    if (std::sscanf(text.c_str() + at + 1, " %lf %1[KM]B/s", &value, unit) != 2) return 0;
    return value * (unit[0] == 'M' ? 1e6 : 1e3);
}

double ConsoleController::now() const {
    return clock_ ? clock_() : elapsed_seconds();
}

void ConsoleController::end_progress_line() {
    // Does nothing when no line is open, so callers need not check. Resetting the width keeps the
    // next line from being padded against one already left behind.
    if (progress_line_open_) {
        out_ << "\n";
        progress_line_open_ = false;
        drawn_width_ = 0;
    }
}

// Debug lines are dropped here and do not reach the output stream.
void ConsoleController::debug_output(const std::string&) {}

}  // namespace orn::Updater
