// Windows has no execute bit: a program runs by its name alone.
#include "platform/executable_bits.h"

namespace orn {

bool make_executable_if_program(const PathString&) {
    return false;
}

}  // namespace orn
