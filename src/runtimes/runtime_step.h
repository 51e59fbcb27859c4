// The last stage of an update: the runtime installers shipped with the game.
// The planner runs whatever step it is given; without one the stage is
// skipped.
#pragma once

namespace orn::Updater {

class RuntimeStep {
  public:
    virtual ~RuntimeStep() = default;
    // `repair`: run every installer again, changed or not.
    virtual void install_runtimes(bool repair) = 0;
};

}  // namespace orn::Updater
