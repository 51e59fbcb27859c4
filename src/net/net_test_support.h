// Helpers shared by the tests of the net layer.
#pragma once

#include "support/bytes.h"

namespace orn::Updater::test {

using orn::test::noise;

}  // namespace orn::Updater::test
