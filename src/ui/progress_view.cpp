/*
 * Turns a fraction into a position from 0 to kRange and accepts a text only when more than
 * kTextInterval has passed since the last one.
 */
#include "ui/progress_view.h"

#include <utility>

namespace orn::Updater {

ProgressView::ProgressView(std::function<double()> clock) : clock_(std::move(clock)) {}

void ProgressView::begin_stage(bool cancellable, bool unknown_total) {
    state_.cancel_visible = cancellable;
    state_.indeterminate = unknown_total;
    state_.position = 0;
    // A negative time means no wait, so the first text after begin_stage passes.
    last_text_time_ = -1;
}

bool ProgressView::set_progress(double fraction, const std::string& text) {
    double scaled = fraction * kRange;
    if (!(scaled > 0)) scaled = 0;  // also NaN
    if (scaled > kRange) scaled = kRange;
    state_.position = static_cast<int>(scaled);
    if (text.empty()) return false;
    const double now = clock_();
    if (last_text_time_ >= 0 && now - last_text_time_ <= kTextInterval) return false;
    state_.text = text;
    last_text_time_ = now;
    return true;
}

}  // namespace orn::Updater
