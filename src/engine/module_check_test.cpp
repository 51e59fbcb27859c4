/*
 * Checks the exact error text of the three module checks, since that text is what tells a user
 * which name was wrong and what could be used instead. Each call runs inside failure_of(), which
 * turns the outcome into a string, so passing and failing cases can be compared in the same way.
 */
#include "engine/module_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orn::Updater {
namespace {

// The message of `check`, or "" when it passes.
template <typename F>
std::string failure_of(F check) {
    try {
        // Only std::runtime_error is turned into text; another exception type leaves the helper
        // and fails the test.
        check();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// In the case base, gmae, x the first name is found, gmae is reported and x is not reached. The
// case with an escape character expects the four visible characters \x1b in its place.
TEST(ModuleCheckTest, VersionModulesNameTheFirstMissingOneAndListTheVersions) {
    ZipdbInfo info;
    info.version = "1.2";
    info.modules = {"base", "world"};
    struct Case {
        std::vector<std::string> wanted;
        const char* message;
    } cases[] = {
        {{}, ""},
        {{"world", "base"}, ""},
        {{"gmae"}, "Module \"gmae\" is not in version 1.2 (it has: base, world)"},
        {{"base", "gmae", "x"}, "Module \"gmae\" is not in version 1.2 (it has: base, world)"},
        {{"Base"}, "Module \"Base\" is not in version 1.2 (it has: base, world)"},
        {{"a\x1b[2J"}, "Module \"a\\x1b[2J\" is not in version 1.2 (it has: base, world)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of([&] { require_version_modules(c.wanted, info); }), c.message);
    // With no modules left the list in the message must read "none" rather than be blank.
    info.modules.clear();
    EXPECT_EQ(failure_of([&] { require_version_modules({"base"}, info); }),
              "Module \"base\" is not in version 1.2 (it has: none)");
}

TEST(ModuleCheckTest, NoConfiguredModuleNamesTheSettingAndTheVersionsModules) {
    ZipdbInfo info;
    info.version = "1.2";
    info.modules = {"base", "world"};
    EXPECT_EQ(failure_of([&] { require_configured_modules({"base"}, info); }), "");
    EXPECT_EQ(failure_of([&] { require_configured_modules({}, info); }),
              "No module configured: set \"modules\" in autoupdate.cfg (or run init with "
              "--module NAME); version 1.2 has: base, world");
}

TEST(ModuleCheckTest, InstalledModulesAcceptTheWildcard) {
    const std::vector<std::string> installed{"base"};
    // "*" is not among the installed names, so it passes only through the wildcard rule.
    EXPECT_EQ(failure_of([&] { require_installed_modules({"*", "base"}, installed); }), "");
    EXPECT_EQ(failure_of([&] {
                  require_installed_modules({"base", "gmae"}, installed);
              }),
              "Module \"gmae\" is not installed (installed: base)");
    EXPECT_EQ(failure_of([&] { require_installed_modules({"gmae"}, {}); }),
              "Module \"gmae\" is not installed (installed: none)");
}

}  // namespace
}  // namespace orn::Updater
