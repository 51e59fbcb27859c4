// A Controller for tests: records what it was told and answers questions
// from a script. Cancellation can be requested directly or armed to fire
// after a number of progress reports or sleeps.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "controller/controller.h"

namespace orn::Updater::test {

class ScriptedController : public Controller {
  public:
    ScriptedController();
    ~ScriptedController() override;

    // Every finished log line, in order, with its line end.
    std::string log;
    std::vector<std::string> titles;     // begin_task titles
    std::vector<std::string> infos;      // show_info messages
    std::vector<std::string> errors;     // show_error messages
    std::vector<std::string> questions;  // ask_yes_no / ask_retry / ask_update texts
    std::vector<double> fractions;       // set_progress fractions
    std::vector<std::string> progress_texts;
    std::vector<UpdateOffer> offers;

    // Answers: a question text mapped to its answers, taken in order; when
    // none is scripted, default_answer is used (ask_update: offer_answer).
    std::map<std::string, std::deque<bool>> answers;
    bool default_answer = false;
    bool offer_answer = true;

    // Cancellation.
    void cancel() { cancelled_ = true; }
    int cancel_after_progress = -1;  // cancel when this many set_progress calls have happened
    int cancel_after_sleeps = -1;    // cancel when this many sleep calls have happened
    int sleeps = 0;
    float slept = 0;  // total seconds asked for (tests never wait for real)

    bool is_cancelled() override { return cancelled_; }
    void sleep(float seconds) override;
    void begin_task(const std::string& title, bool cancellable, uint64_t total,
                    bool show_bytes) override;
    void show_progress_bar(bool show) override { bar_visible = show; }
    void show_info(const std::string& message) override;
    void show_error(const std::string& message) override;
    bool ask_retry(const std::string& message) override;
    bool ask_update(const UpdateOffer& offer) override;
    void show_self_updated(const std::string& version, const std::string& changelog) override;
    bool ask_yes_no(const std::string& question) override;
    bool wait_for_process(uint32_t pid, float seconds) override;
    void set_progress(double fraction, const std::string& text) override;
    // A log that breaks down: once a line contains `fail_log_from`, that
    // line and every later one throw std::runtime_error "log write failed"
    // instead of being recorded. Empty: never.
    std::string fail_log_from;
    void debug_output(const std::string& line) override;

    bool bar_visible = true;
    std::string self_updated_version;

    // Whether `needle` appears in the recorded log.
    bool logged(const std::string& needle) const { return log.find(needle) != std::string::npos; }

  private:
    bool answer(const std::string& question, bool fallback);
    bool cancelled_ = false;
    bool log_failing_ = false;
};

}  // namespace orn::Updater::test
