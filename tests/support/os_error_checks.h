// Checks for OS errors in tests: the full "context: (code) text" message and
// the code, as the platform layer builds them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/os_error.h"

namespace orn::test {

inline std::string os_message(const std::string& context, int code) {
    return context + ": (" + std::to_string(code) + ") " + os_error_text(code);
}

// `f` must throw an OSError with `code` and the message for `context`.
template <typename F>
void expect_os_error(F&& f, const std::string& context, int code) {
    try {
        f();
        ADD_FAILURE() << "no OSError for " << context;
    } catch (const OSError& e) {
        EXPECT_EQ(code, e.code());
        EXPECT_EQ(os_message(context, code), e.what());
    }
}

}  // namespace orn::test
