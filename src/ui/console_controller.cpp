#include "ui/console_controller.h"

#include <csignal>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "platform/process_wait.h"
#include "platform/system_info.h"

namespace orn::Updater {

namespace {

std::atomic<ConsoleController*> g_interrupt_target{nullptr};

extern "C" void on_interrupt(int) {
    if (ConsoleController* c = g_interrupt_target.load()) c->request_cancel();
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

ConsoleController::ConsoleController(std::istream& in, std::ostream& out, bool handle_interrupt)
    : in_(in), out_(out), handle_interrupt_(handle_interrupt) {
    log_header();
    if (handle_interrupt_) {
        g_interrupt_target = this;
        std::signal(SIGINT, on_interrupt);
    }
}

ConsoleController::~ConsoleController() {
    if (handle_interrupt_) {
        std::signal(SIGINT, SIG_DFL);
        g_interrupt_target = nullptr;
    }
    end_progress_line();
    close_log();
}

bool ConsoleController::is_cancelled() {
    return cancel_requested_ && cancellable_;
}

void ConsoleController::sleep(float seconds) {
    if (is_cancelled()) throw UserCancelled();
    if (sleep_unless(seconds, [this] { return is_cancelled(); })) throw UserCancelled();
}

void ConsoleController::begin_task(const std::string& title, bool cancellable, uint64_t total,
                                   bool show_bytes) {
    Controller::begin_task(title, cancellable, total, show_bytes);
    cancellable_ = cancellable;
    cancel_requested_ = false;
    show_bar_ = true;
    last_draw_ = -10;  // the first report of a new stage is always drawn
    end_progress_line();
    out_ << title << std::endl;
}

void ConsoleController::show_progress_bar(bool show) {
    show_bar_ = show;
}

void ConsoleController::show_info(const std::string& message) {
    log_status("%s", message.c_str());
    end_progress_line();
    out_ << message << std::endl;
}

void ConsoleController::show_error(const std::string& message) {
    log_error("%s", message.c_str());
    end_progress_line();
    out_ << "Error: " << message << std::endl;
}

bool ConsoleController::read_answer(bool fallback) {
    out_ << std::flush;
    std::string line;
    if (!std::getline(in_, line)) return fallback;
    std::string a = trim(line);
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "r" || a == "retry";
}

bool ConsoleController::ask_retry(const std::string& message) {
    end_progress_line();
    out_ << "Error: " << message << "\nRetry? [r = retry, anything else = cancel] ";
    bool retry = read_answer(false);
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
    bool yes = read_answer(true);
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
    bool yes = read_answer(false);
    log_status("Got %s when asked: %s", yes ? "YES" : "NO", question.c_str());
    return yes;
}

bool ConsoleController::wait_for_process(uint32_t pid, float seconds) {
    return wait_for_process_or_cancel(pid, seconds);
}

void ConsoleController::set_progress(double fraction, const std::string& text) {
    // Redraw at most once a second; a console is slow and the numbers are noisy.
    double now = elapsed_seconds();
    if (!show_bar_ || now - last_draw_ < 1.0) return;
    last_draw_ = now;
    std::string status = text;
    for (auto& c : status) {
        if (c == '\n') c = ' ';
    }
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%% ", fraction > 1 ? 100.0 : fraction * 100.0);
    out_ << "\r" << percent << status << std::flush;
    progress_line_open_ = true;
}

void ConsoleController::end_progress_line() {
    if (progress_line_open_) {
        out_ << "\n";
        progress_line_open_ = false;
    }
}

void ConsoleController::debug_output(const std::string&) {}

}  // namespace orn::Updater
