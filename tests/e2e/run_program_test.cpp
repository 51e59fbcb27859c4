// The harness that starts the real programs: what it makes of their output.
#include "support/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace orn::test {
namespace {

// A program of the thread-sanitized build that reports a race may still end
// as the test expects (the report is all there is to see once a test has
// killed it, or when it runs with halt_on_error=0).
TEST(RunProgram, ARaceThatTheProgramReportsFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        run_program({"/bin/sh", "-c", "echo 'WARNING: ThreadSanitizer: data race (pid=1)'"}),
        "/bin/sh reported a race");
}

}  // namespace
}  // namespace orn::test
