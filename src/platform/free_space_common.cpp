/*
 * Provides the one shared probe, built on first use.
 */
#include "platform/free_space.h"

namespace orn {

SystemFreeSpace& SystemFreeSpace::instance() {
    static SystemFreeSpace probe;
    return probe;
}

}  // namespace orn
