// The single channel to the user: progress stages, cancellation, questions,
// messages and the text log. Every call comes from the main thread; a
// concrete controller may run its window on a thread of its own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/path.h"
#include "platform/sequence_checker.h"

namespace orn {
class FileWriter;
}

namespace orn::Updater {

// The user asked to stop. Deliberately not a runtime_error, so handlers for
// runtime failures let it pass.
class UserCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "Cancelled."; }
};

struct UpdateOffer {
    std::string installed_version;
    std::string offered_version;
    std::string changelog_url;  // may be empty
};

class Controller {
  public:
    Controller();
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // True when the user asked to cancel since the current stage began.
    virtual bool is_cancelled() = 0;
    // Waits up to `seconds`; throws UserCancelled once cancellation is asked.
    // sleep(0) is the standard cancellation point.
    virtual void sleep(float seconds) = 0;
    // Starts a stage (total 0: unknown amount); clears a pending cancel.
    virtual void begin_task(const std::string& title, bool cancellable, uint64_t total,
                            bool show_bytes);
    virtual void show_progress_bar(bool show) = 0;
    virtual void show_window(bool show) {}
    // Runs op; on an OSError that is_locked asks ask_retry and runs it again
    // while the answer is yes; otherwise logs and rethrows. The same for every
    // implementation, so it is implemented here.
    virtual void run_with_retry(const std::function<void()>& op);
    virtual void show_info(const std::string& message) = 0;
    virtual void show_error(const std::string& message) = 0;
    // The one-line result of a command ("Already up to date: 1.2"): logged;
    // the console also prints it, a window needs no dialog for it.
    virtual void show_result(const std::string& message) { log_status("%s", message.c_str()); }
    // The run ends because the user cancelled; the log has its own line.
    virtual void show_cancelled() {}
    virtual bool ask_retry(const std::string& message) = 0;
    virtual bool ask_update(const UpdateOffer& offer) = 0;
    virtual void show_self_updated(const std::string& version, const std::string& changelog) = 0;
    virtual bool ask_yes_no(const std::string& question) = 0;
    // True when the process ended (or cannot be opened), false on time-out;
    // UserCancelled on cancel; OSError "Wait for process" when the wait fails.
    virtual bool wait_for_process(uint32_t pid, float seconds) = 0;
    // Moves the bar; an empty text leaves the status text alone.
    virtual void set_progress(double fraction, const std::string& text) = 0;
    // Receives every finished log line before it is written.
    virtual void debug_output(const std::string& line) = 0;

    // printf-style; external texts always go through "%s".
    void log_debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void log_error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void log_info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void log_status(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void log_plain(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    void add_progress(uint64_t n);
    std::string progress_text();

    // Opens `path` for appending and flushes the pending lines into it. On
    // failure the lines keep collecting and the error reaches the caller.
    void open_log(const PathString& path);
    // Writes the closing line and closes the file; never throws.
    void close_log();
    // The log's opening line; concrete constructors call it first.
    void log_header();

    uint32_t next_random();

    void set_debug_logging(bool on) { debug_logging_ = on; }
    bool debug_logging() const { return debug_logging_; }
    bool log_is_open() const { return static_cast<bool>(log_); }
    const std::string& pending_log() const { return pending_; }

  protected:
    // wait_for_process for controllers whose cancel is is_cancelled(): polls
    // the process and the cancel flag together.
    bool wait_for_process_or_cancel(uint32_t pid, float seconds);

    const std::string& task_title() const { return title_; }
    uint64_t task_total() const { return total_; }
    uint64_t task_done() const { return done_; }
    bool task_shows_bytes() const { return show_bytes_; }

  private:
    void log_line(const char* level, const char* fmt, va_list args)
        __attribute__((format(printf, 3, 0)));
    void rate_sample(uint64_t n);

    // Logs and progress belong to the engine's thread.
    orn::SequenceChecker owner_;
    uint32_t random_state_;
    std::unique_ptr<orn::FileWriter> log_;
    std::string pending_;
    bool debug_logging_ = false;
    std::string title_;
    uint64_t total_ = 1;
    uint64_t done_ = 0;
    bool show_bytes_ = false;
    bool rate_stale_ = false;
    double sample_time_ = 0;
    double rate_ = 0;
    double smoothing_ = 0.2;
};

}  // namespace orn::Updater
