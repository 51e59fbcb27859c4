// The answer to the update offer: the one given on the command line
// ("--yes"/"--no", for unattended runs), said on the console and logged, or
// else the player's.
#pragma once

#include <optional>

#include "controller/controller.h"

namespace orn::Updater {

// True when the offered version is to be installed. A "no" says that the
// installed version stays.
bool answer_offer(Controller& controller, const std::optional<bool>& given,
                  const UpdateOffer& offer);

}  // namespace orn::Updater
