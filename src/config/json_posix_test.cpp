#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/json.h"
#include "config/json_test_support.h"

namespace orn::Updater {
namespace {

using test::error_of;
using test::nested;

// The tree would overflow a 1 MiB stack on these; they must be refused before
// it is built. Run in a child so that a regression fails instead of killing
// the test binary, and on a thread with that stack size.
TEST(JsonNesting, DeepDocumentsAreRefusedQuicklyOnASmallStack) {
    const std::string texts[] = {
        nested(32768, "[", "", "]"), nested(32768, R"({"a":)", "1", "}"),
        nested(300000, "[", "", "]"), nested(300000, "[", "", ""),  // never closed
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 8) + "... of " + std::to_string(text.size()) + " bytes");
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(10);
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 1 << 20);
            pthread_t thread;
            auto body = [](void* arg) -> void* {
                const auto* doc = static_cast<const std::string*>(arg);
                std::string message = error_of(*doc);
                ::_exit(message.rfind("JSON error: nesting too deep", 0) == 0 ? 0 : 3);
            };
            if (pthread_create(&thread, &attr, body, const_cast<std::string*>(&text)) != 0)
                ::_exit(4);
            pthread_join(thread, nullptr);
            ::_exit(5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    }
}

}  // namespace
}  // namespace orn::Updater
