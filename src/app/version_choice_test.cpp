/*
 * Checks how a request is split, how a version is matched and which catalogue entry is then
 * chosen. Tables cover the split and the match on their own; the later tests build small
 * catalogues and run the update's choice and the exact one side by side. They also pin the
 * exception types and texts.
 */
#include "app/version_choice.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orn::Updater {
namespace {

// The order given becomes the catalogue's order, so callers list versions oldest first. Only the
// version differs in a way the choice looks at; the other fields are filler.
UpdateInfo catalogue(const std::vector<std::string>& versions) {
    UpdateInfo info;
    for (const std::string& v : versions) info.versions.push_back({v, "", "id-" + v, 1, ""});
    return info;
}

// The empty text yields two empty parts. "9beta" counts as a version and "v1.0" as a branch, since
// only the first character decides.
TEST(VersionRequest, SplitsAtTheLastColonOrByTheFirstCharacter) {
    struct Case {
        const char* text;
        const char* branch;
        const char* version;
    } cases[] = {
        {"openbeta", "openbeta", ""},
        {"2.0.1", "", "2.0.1"},
        {"openbeta:2.0", "openbeta", "2.0"},
        {"a:b:c", "a:b", "c"},
        {"openbeta:", "openbeta", ""},
        {":1.0", "", "1.0"},
        {"", "", ""},
        {"9beta", "", "9beta"},
        {"v1.0", "v1.0", ""},
    };
    for (const Case& c : cases) {
        const VersionRequest wanted = parse_version_spec(c.text);
        EXPECT_EQ(wanted.branch, c.branch) << c.text;
        EXPECT_EQ(wanted.version, c.version) << c.text;
    }
}

// The relation is one-way: 1.2.5 answers a request for 1.2, but 1.2 does not answer one for 1.2.5.
// "1.2-rc" fails because a dash is no dot.
TEST(VersionRequest, MatchIsWholeOrFollowedByADot) {
    struct Case {
        const char* entry;
        const char* requested;
        bool matches;
    } cases[] = {
        {"1.2", "1.2", true},   {"1.2.5", "1.2", true},      {"1.2.5.77", "1.2", true},
        {"1.20", "1.2", false}, {"1.2", "1.2.5", false},     {"1.2-rc", "1.2", false},
        {"3.0.1", "3", true},   {"3.0.1", "3.0.1.0", false}, {"13.0", "3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_matches(c.entry, c.requested), c.matches)
            << c.entry << " ~ " << c.requested;
}

// For "1.2" the search starts at 1.20.0, which fails, and stops at 1.2.5 before it reaches 1.2.0.
// The exact choice finds no entry called "1.2" and throws.
TEST(VersionChoice, UpdateTakesTheNewestMatchInstallTheNewestExactOne) {
    struct Case {
        std::vector<std::string> versions;
        const char* requested;
        const char* chosen;    // by an update request
        const char* selected;  // by install and repair; "" when it fails
    } cases[] = {
        {{"1.2.0", "1.2.5", "1.20.0"}, "1.2", "1.2.5", ""},
        {{"1.2.0", "1.2.5", "1.20.0"}, "", "1.20.0", "1.20.0"},
        {{"1.2.0", "1.2.5", "1.20.0"}, "1.2.0", "1.2.0", "1.2.0"},
        {{"3.0.1"}, "3", "3.0.1", ""},
        {{"2.0", "2.0.1", "2.1"}, "2.0", "2.0.1", "2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const UpdateInfo info = catalogue(c.versions);
        EXPECT_EQ(choose_version(info, c.requested).version, c.chosen);
        // An empty `selected` marks a case that must throw, as the catalogue holds no empty
        // version.
        if (*c.selected != '\0')
            EXPECT_EQ(select_version(info, c.requested).version, c.selected);
        else
            EXPECT_THROW(select_version(info, c.requested), std::invalid_argument);
    }
}

TEST(VersionChoice, FailuresNameTheRequestOrTheEmptyCatalogue) {
    const UpdateInfo info = catalogue({"3.0.1"});
    // Both functions have the same signature, so one loop holds them to the same errors.
    for (auto choose : {&choose_version, &select_version}) {
        try {
            choose(info, "3.0.1.0");
            // Reached only when the call returns; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "3.0.1.0 chosen";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "3.0.1.0");
        }
        try {
            choose(catalogue({}), "");
            ADD_FAILURE() << "chosen from nothing";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "No versions available");
        }
    }
}

}  // namespace
}  // namespace orn::Updater
