/*
 * Implements the part of the controller that does not depend on how the user is reached. Log calls
 * meet in log_line, which keeps text in memory until open_log gives it a file. Progress starts
 * with begin_task, which resets the counters that add_progress, rate_sample and progress_text
 * share. Results leave through virtual methods such as debug_output, set_progress and ask_retry.
 */
#include "controller/controller.h"

#include <cmath>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/process_wait.h"
#include "platform/streams.h"
#include "platform/system_info.h"

namespace orn::Updater {

namespace {

constexpr uint32_t kModulus = 2147483647u;  // 2^31 - 1

}  // namespace

Controller::Controller() {
    // Zero would stay zero in next_random for ever, so the state must lie in 1..kModulus-1; the
    // remainder can be 0 and is then replaced by 1.
    random_state_ = static_cast<uint32_t>(performance_counter() & 0xFFFFFFFFu) % kModulus;
    if (random_state_ == 0) random_state_ = 1;
}

Controller::~Controller() = default;

void Controller::log_line(const char* level, const char* fmt, va_list args) {
    ZYT_CHECK_SEQUENCE(owner_, "The Controller");
    char message[1024];
    // A longer message is cut to 1023 bytes and a terminator; n is then the full length, not
    // negative, so the cut text is kept.
    int n = std::vsnprintf(message, sizeof message, fmt, args);
    if (n < 0) message[0] = 0;
    std::string line;
    if (level) {
        line = level;
        line += ": ";
    }
    line += message;
    if (line.empty() || line.back() != '\n') line += "\r\n";
    debug_output(line);
    if (log_) {
        log_->write(line.data(), line.size());
    } else {
        pending_ += line;
    }
}

// Each va_start needs its va_end in the same function, also when log_line throws.
#define ZYT_LOG_FUNCTION(name, level)             \
    void Controller::name(const char* fmt, ...) { \
        va_list args;                             \
        va_start(args, fmt);                      \
        try {                                     \
            log_line(level, fmt, args);           \
        } catch (...) {                           \
            va_end(args);                         \
            throw;                                \
        }                                         \
        va_end(args);                             \
    }

ZYT_LOG_FUNCTION(log_error, "ERROR")
ZYT_LOG_FUNCTION(log_info, "INFO ")
ZYT_LOG_FUNCTION(log_status, "STATUS")
ZYT_LOG_FUNCTION(log_plain, nullptr)
#undef ZYT_LOG_FUNCTION

void Controller::log_debug(const char* fmt, ...) {
    if (!debug_logging_) return;
    va_list args;
    va_start(args, fmt);
    try {
        log_line("DEBUG", fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// Reaches debug_output by way of log_plain. That method is pure virtual here, so the Controller
// constructor cannot log this line itself.
void Controller::log_header() {
    const UtcTime t = utc_now();
    log_plain("=== Log opened UTC %04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
              t.minute, t.second);
}

void Controller::open_log(const PathString& path) {
    if (log_) {
        // The previous log is finished whatever its close reports: a failure
        // there must not keep the new log from opening and swallow every
        // later line.
        try {
            log_->close();
        } catch (...) {
        }
        log_.reset();
    }
    // Never through a link planted at the name: the log's text comes partly
    // from outside and must not land in another file.
    auto sink = std::make_unique<FileWriter>(path, FileWriter::append | FileWriter::no_link);
    // pending_ is emptied and log_ set only after the write; if opening or writing throws, log_ is
    // still null and log_line goes on collecting.
    sink->write(pending_.data(), pending_.size());
    pending_.clear();
    log_ = std::move(sink);
}

void Controller::close_log() {
    if (!log_) return;
    // Separate try blocks, so a footer that cannot be written does not keep the file from being
    // closed.
    try {
        log_plain("=== Log closed.\r\n\r\n");
    } catch (...) {
    }
    try {
        log_->close();
    } catch (...) {
    }
    log_.reset();
}

void Controller::begin_task(const std::string& title, bool cancellable, uint64_t total,
                            bool show_bytes) {
    title_ = title;
    rate_stale_ = false;
    show_bytes_ = show_bytes;
    total_ = total == 0 ? 1 : total;
    sample_time_ = elapsed_seconds();
    rate_ = 0;
    done_ = 0;
    log_status("%s", title.c_str());
}

void Controller::rate_sample(uint64_t n) {
    double now = elapsed_seconds();
    // A pause would drag the average down, so the first chunk after it counts as one second's
    // worth.
    if (rate_stale_) {
        rate_stale_ = false;
        sample_time_ = now;
        rate_ = static_cast<double>(n);
        return;
    }
    double dt = now - sample_time_;
    if (dt <= 0) return;
    double instantaneous = static_cast<double>(n) / dt;
    // Exponential smoothing by elapsed time: the longer the gap, the less the old rate weighs.
    // From rate 0, 1,000,000 bytes after one second give w = 0.819 and a rate of about 181,000
    // bytes/s.
    double w = std::exp(-smoothing_ * dt);
    rate_ = w * (rate_ - instantaneous) + instantaneous;
    sample_time_ = now;
}

void Controller::add_progress(uint64_t n) {
    ZYT_CHECK_SEQUENCE(owner_, "The Controller");
    done_ += n;
    if (n == 0) return;
    double fraction = static_cast<double>(done_) / static_cast<double>(total_);
    if (show_bytes_) {
        rate_sample(n);
        set_progress(fraction, title_ + progress_text());
    } else {
        set_progress(fraction, "");
    }
}

std::string Controller::progress_text() {
    double shown = 0;
    if (!rate_stale_) {
        if (elapsed_seconds() - sample_time_ > 1.0) {
            // Remembered for rate_sample, which then starts the average afresh.
            rate_stale_ = true;
        } else {
            shown = rate_;
        }
    }
    // 499,999 bytes/s shows as 500.0 KB/s, 500,000 as 0.5 MB/s.
    const bool kb = shown < 500000.0;
    char text[128];
    std::snprintf(text, sizeof text, "\n%.1f / %.1f MBytes  @  %.1f %s/s",
                  static_cast<double>(done_) / 1e6, static_cast<double>(total_) / 1e6,
                  shown / (kb ? 1e3 : 1e6), kb ? "KB" : "MB");
    return text;
}

void Controller::run_with_retry(const std::function<void()>& op) {
    for (;;) {
        try {
            op();
            return;
        } catch (const OSError& e) {
            // op runs again from its beginning, so it must bear repetition. Other exception types,
            // UserCancelled among them, pass by unlogged.
            if (e.is_locked() && ask_retry(e.what())) continue;
            log_error("%s", e.what());
            throw;
        }
    }
}

bool Controller::wait_for_process_or_cancel(uint32_t pid, float seconds) {
    switch (wait_for_process_exit(pid, seconds, [this] { return is_cancelled(); })) {
        case WaitResult::ended:
            return true;
        case WaitResult::timed_out:
            return false;
        case WaitResult::cancelled:
            break;
    }
    throw UserCancelled();
}

uint32_t Controller::next_random() {
    // The product needs 64 bits, as the state can be near 2^31. From 1 the sequence goes 16807,
    // 282475249. With a prime modulus it never reaches 0.
    random_state_ = static_cast<uint32_t>(static_cast<uint64_t>(random_state_) * 16807u % kModulus);
    return random_state_;
}

}  // namespace orn::Updater
