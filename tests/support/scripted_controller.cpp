/*
 * Stands in for a user: keeps messages, questions and progress reports in lists and takes yes/no
 * replies from a script. The ask methods share answer(), which falls back to a default when no
 * reply is queued. Cancellation is one flag, raised by cancel(), the sleep count or the progress
 * count; sleep turns it into a UserCancelled exception, while set_progress leaves it for
 * is_cancelled to report.
 */
#include "support/scripted_controller.h"

#include <stdexcept>

namespace orn::Updater::test {

ScriptedController::ScriptedController() {
    log_header();
}

ScriptedController::~ScriptedController() {
    close_log();
}

void ScriptedController::sleep(float seconds) {
    ++sleeps;
    slept += seconds;
    // With cancel_after_sleeps = 2 the first call returns and the second throws. The count spans
    // tasks, so later sleeps throw too, even after begin_task clears the flag.
    if (cancel_after_sleeps >= 0 && sleeps >= cancel_after_sleeps) cancelled_ = true;
    if (cancelled_) throw UserCancelled();
}

void ScriptedController::begin_task(const std::string& title, bool cancellable, uint64_t total,
                                    bool show_bytes) {
    Controller::begin_task(title, cancellable, total, show_bytes);
    titles.push_back(title);
    // Drops a cancel requested before the task began.
    cancelled_ = false;
}

void ScriptedController::show_info(const std::string& message) {
    log_status("%s", message.c_str());
    infos.push_back(message);
}

void ScriptedController::show_error(const std::string& message) {
    log_error("%s", message.c_str());
    errors.push_back(message);
}

bool ScriptedController::answer(const std::string& question, bool fallback) {
    questions.push_back(question);
    auto it = answers.find(question);
    // Queued {true, false} answers the first two askings; the third gets the fallback.
    if (it == answers.end() || it->second.empty()) return fallback;
    bool a = it->second.front();
    it->second.pop_front();
    return a;
}

bool ScriptedController::ask_retry(const std::string& message) {
    bool retry = answer(message, default_answer);
    log_status("Got %s when asked to retry: %s", retry ? "RETRY" : "CANCEL", message.c_str());
    return retry;
}

bool ScriptedController::ask_update(const UpdateOffer& offer) {
    offers.push_back(offer);
    // Scripted answers for an offer are keyed by its version string.
    return answer(offer.offered_version, offer_answer);
}

void ScriptedController::show_self_updated(const std::string& version, const std::string&) {
    self_updated_version = version;
}

bool ScriptedController::ask_yes_no(const std::string& question) {
    bool yes = answer(question, default_answer);
    log_status("Got %s when asked: %s", yes ? "YES" : "NO", question.c_str());
    return yes;
}

bool ScriptedController::wait_for_process(uint32_t pid, float seconds) {
    return wait_for_process_or_cancel(pid, seconds);
}

void ScriptedController::set_progress(double fraction, const std::string& text) {
    fractions.push_back(fraction);
    progress_texts.push_back(text);
    // The report that reaches the limit is still recorded, and nothing is thrown here.
    if (cancel_after_progress >= 0 && static_cast<int>(fractions.size()) >= cancel_after_progress)
        cancelled_ = true;
}

void ScriptedController::debug_output(const std::string& line) {
    if (!fail_log_from.empty() && (log_failing_ || line.find(fail_log_from) != std::string::npos)) {
        log_failing_ = true;
        throw std::runtime_error("log write failed");
    }
    log += line;
}

}  // namespace orn::Updater::test
