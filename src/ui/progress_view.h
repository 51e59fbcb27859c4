// What the progress window shows, kept apart from the toolkit: the bar
// position and mode, the status text with its redraw limit, and which parts
// are visible. The GUI controller changes it on the main thread and hands a
// copy to the window's thread; nothing here is thread-safe by itself.
#pragma once

#include <functional>
#include <string>

namespace orn::Updater {

class ProgressView {
  public:
    // The determinate bar runs from 0 to this.
    static constexpr int kRange = 1000;
    // The status text changes at most this often, except a stage's first.
    static constexpr double kTextInterval = 1.0;

    struct State {
        int position = 0;           // 0..kRange; meaningless while indeterminate
        bool indeterminate = true;  // a pulsing bar: the amount is unknown
        std::string text = "Initializing...";
        bool cancel_visible = false;
        bool bar_visible = true;
        bool window_visible = true;
    };

    // `clock`: seconds on a monotonic clock.
    explicit ProgressView(std::function<double()> clock);

    // A new stage: determinate unless total is 0; the next text shows at once.
    void begin_stage(bool cancellable, bool unknown_total);
    // Moves the bar to fraction × kRange (truncated, clamped) and takes the
    // text if it is not empty and the last one is more than kTextInterval
    // old. True when the text was taken.
    bool set_progress(double fraction, const std::string& text);
    void show_bar(bool show) { state_.bar_visible = show; }
    void show_window(bool show) { state_.window_visible = show; }

    const State& state() const { return state_; }

  private:
    std::function<double()> clock_;
    State state_;
    double last_text_time_ = -1;  // -1: no text yet in this stage
};

}  // namespace orn::Updater
