// The parameter language of the runtime installers and the judging of their
// exit codes, on the texts the product ships and on malformed ones.
#include "runtimes/setup_params.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/scripted_controller.h"

namespace orn::Updater {
namespace {

TEST(SetupParams, ParsesArgumentsAndDirectives) {
    struct Case {
        const char* text;
        std::vector<const char*> arguments;  // after the program
        bool has_restart;
        int32_t restart;
        bool has_ignore;
        int32_t ignore;
        const char* logged;  // an ERROR line expected, or nullptr
    } cases[] = {
        {"/quiet /norestart ?restart=3010 ?ignore=5100",
         {"/quiet", "/norestart"},
         true,
         3010,
         true,
         5100,
         nullptr},
        {"/silent ?restart=1 ?ignore=-14", {"/silent"}, true, 1, true, -14, nullptr},
        // Empty pieces vanish, also leading and trailing ones.
        {"  /a  /b   ", {"/a", "/b"}, false, 0, false, 0, nullptr},
        {"", {}, false, 0, false, 0, nullptr},
        // Unknown keys and directives without '=' are dropped; a lone '?' is
        // an argument.
        {"?other=5 ?restart ? /x", {"?", "/x"}, false, 0, false, 0, nullptr},
        // Keys compare exactly; a directive ends at its space.
        {"?Restart=5 ?ignore =6", {"=6"}, false, 0, false, 0, nullptr},
        // Automatic base.
        {"?restart=0x10 ?ignore=010", {}, true, 16, true, 8, nullptr},
        {"?restart=-0x1", {}, true, -1, false, 0, nullptr},
        // Digits first are enough; no digits is logged and ignored, for any key.
        {"?restart=12abc", {}, true, 12, false, 0, nullptr},
        {"?restart=abc /q", {"/q"}, false, 0, false, 0, "failed to parse param ?restart=abc"},
        {"?ignore=", {}, false, 0, false, 0, "failed to parse param ?ignore="},
        {"?unknown=x", {}, false, 0, false, 0, "failed to parse param ?unknown=x"},
        // The last of a repeated directive wins.
        {"?restart=1 ?restart=2", {}, true, 2, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::ScriptedController ctl;
        SetupParams p;
        p.arguments.push_back(to_native("/inst/setup"));
        p.parse(c.text, ctl);

        ArgumentList want{to_native("/inst/setup")};
        for (const char* a : c.arguments) want.push_back(to_native(a));
        EXPECT_EQ(p.arguments, want);
        EXPECT_EQ(p.has_restart_code, c.has_restart);
        EXPECT_EQ(p.restart_code, c.restart);
        EXPECT_EQ(p.has_ignore_code, c.has_ignore);
        EXPECT_EQ(p.ignore_code, c.ignore);
        EXPECT_EQ(p.success_code, 0);
        if (c.logged)
            EXPECT_TRUE(ctl.logged(std::string("ERROR: ") + c.logged)) << ctl.log;
        else
            EXPECT_FALSE(ctl.logged("ERROR:")) << ctl.log;
    }
}

TEST(SetupParams, ValueOutside32BitsThrows) {
    for (const char* text : {"?restart=0x100000000", "?ignore=-2147483649", "?x=99999999999"}) {
        SCOPED_TRACE(text);
        test::ScriptedController ctl;
        SetupParams p;
        EXPECT_THROW(p.parse(text, ctl), std::out_of_range);
    }
}

TEST(SetupParams, ClassifiesIgnoreThenRestartThenSuccess) {
    using O = SetupParams::Outcome;
    struct Case {
        const char* text;
        uint32_t code;
        O outcome;
    } cases[] = {
        {"?restart=3010 ?ignore=5100", 0, O::success},
        {"?restart=3010 ?ignore=5100", 3010, O::restart},
        {"?restart=3010 ?ignore=5100", 5100, O::success},
        {"?restart=3010 ?ignore=5100", 1603, O::failure},
        // Signed 32-bit comparison: all bits but a few set is -14.
        {"?restart=1 ?ignore=-14", 0xFFFFFFF2u, O::success},
        {"?restart=1 ?ignore=-14", 1, O::restart},
        {"?restart=1 ?ignore=-14", 242, O::failure},
        // The ignore code wins over the restart code, the restart code over
        // success.
        {"?restart=7 ?ignore=7", 7, O::success},
        {"?restart=0", 0, O::restart},
        // Without directives only 0 succeeds; a code never read is a failure.
        {"", 0, O::success},
        {"", 0xFFFFFFFFu, O::failure},
        {"?restart=-1", 0xFFFFFFFFu, O::restart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.code));
        test::ScriptedController ctl;
        SetupParams p;
        p.parse(c.text, ctl);
        EXPECT_EQ(p.classify(c.code), c.outcome);
    }
}

}  // namespace
}  // namespace orn::Updater
