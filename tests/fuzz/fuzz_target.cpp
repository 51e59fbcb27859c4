/*
 * Reports a failed fuzz check on stderr, then ends the process.
 */
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>

namespace orn::fuzz {

void invariant_failed(const char* what) {
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
    // Raises SIGABRT without running destructors.
    std::abort();
}

}  // namespace orn::fuzz
