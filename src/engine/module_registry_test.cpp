/*
 * Exercises registering a module's files, removing its exclusive peers and reconciling the
 * configured modules, through the engine and its database. Tests that need a manifest describe it
 * in zipdb, set up files, rows and configuration, and call load() before the operation under test.
 * Results are then read from three places that must agree: the installed rows, the configured
 * module list and the files on disk. The reconcile tests need no manifest, as that step uses only
 * the configuration, the rows and the language file.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "support/installed_fixture.h"
#include "support/zipdb_writer.h"

namespace orn::Updater {
namespace {

using test::sha256_hex;

// The default manifest gives core a common part and two language parts, with EN configured, plus a
// second module that shares no file with it. Tests may extend zipdb, but only before load(), which
// writes it out and reads it back.
class RegisterFilesTest : public test::InstalledFixture {
  protected:
    RegisterFilesTest() {
        zipdb.version = "1.0";
        zipdb.launch = "bin/game";
        auto& core = zipdb.module("core");
        core.part("common")
            .add_content("bin/game", "game binary")
            .add_content("data/a.dat", "aaaa")
            .add_content("data/missing.dat", "nothing");
        core.part("lang_EN").add_content("text/en.txt", "hello");
        core.part("lang_DE").add_content("text/de.txt", "hallo");
        zipdb.module("extra").part("common").add_content("extra.txt", "x");
        engine.config().lang = "EN";
    }
    void load() {
        zipdb.write(base / "v.zipdb");
        engine.load_zipdb(base / "v.zipdb");
    }

    orn::test::Zipdb zipdb;
};

TEST_F(RegisterFilesTest, RecordsPresentFilesWithoutReadingThem) {
    base.write("bin/game", "GAME BINARY");  // listed size, other bytes: trusted
    base.write("data/a.dat", "a");          // wrong size
    base.write("text/en.txt", "hello");
    base.write("text/de.txt", "hallo");  // another language: not registered
    // core is listed first on purpose, so that its move to the end of the list can be seen below.
    engine.config().modules = {"core", "extra"};
    load();

    engine.register_files("core");

    // "GAME BINARY" and "game binary" are both 11 bytes long, so the size matches and the current
    // file time is recorded.
    EXPECT_EQ(row_time("bin/game"), static_cast<int64_t>(file_time("bin/game")));
    EXPECT_EQ(row_time("text/en.txt"), static_cast<int64_t>(file_time("text/en.txt")));
    // One byte on disk against the four listed: the row is written, but with a NULL time, just as
    // for the missing file.
    EXPECT_EQ(row_time("data/a.dat"), std::nullopt);
    EXPECT_EQ(row_time("data/missing.dat"), std::nullopt);
    EXPECT_FALSE(has_row("text/de.txt"));
    EXPECT_FALSE(has_row("extra.txt"));
    // Three files of the common part and the EN text; the DE text is left out although it is on
    // disk.
    EXPECT_EQ(count("SELECT COUNT() FROM installed WHERE module = 'core'"), 4);
    // The module becomes the last configured one; the version is adopted.
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"extra", "core"}));
    EXPECT_EQ(engine.config().version, "1.0");

    // The next check trusts the registered files without hashing them.
    EXPECT_EQ(engine.check_install(), 2u);
    EXPECT_EQ(controller.sleeps, 4);
}

// ModuleRegistry::register_files checks the version and then the module name before it opens its
// transaction, so neither failure can leave rows behind. In the first call the module exists,
// which leaves the version as the cause.
TEST_F(RegisterFilesTest, WrongVersionOrModuleChangesNothing) {
    load();
    engine.config().version = "0.9";
    EXPECT_THROW(engine.register_files("core"), std::logic_error);

    engine.config().version = "1.0";
    EXPECT_THROW(engine.register_files("nosuch"), std::invalid_argument);

    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 0);
    EXPECT_TRUE(engine.config().modules.empty());
}

TEST_F(RegisterFilesTest, TraversalNameRejectsTheWholeModule) {
    orn::test::TempDir outside;
    outside.write("victim.txt", "keep me");
    // The name climbs out of the base and into the other temporary folder. Its listed content
    // equals the real file's, so a lookup that followed the name would find a file of the right
    // size.
    zipdb.module("core").part("common").add_content(
        "../" + path_utf8(base_name(outside.path())) + "/victim.txt", "keep me");
    base.write("bin/game", "game binary");
    load();

    EXPECT_THROW(engine.register_files("core"), std::runtime_error);

    // bin/game is valid and present, yet it has no row either: the rows of a module are written in
    // one transaction that is committed only after the last file.
    EXPECT_EQ(count("SELECT COUNT() FROM installed"), 0);
    EXPECT_EQ(outside.read("victim.txt"), "keep me");
}

// Exclusive groups [a, b, c] and [c, d].
struct ExclusiveCase {
    const char* name;
    std::string module;
    std::vector<std::string> installed;
    // Must be in alphabetical order, because it is compared with the sorted module names from the
    // rows and directly with the configured list.
    std::vector<std::string> remaining;
};

// The case's name is all a failure report needs.
void PrintTo(const ExclusiveCase& c, std::ostream* out) {
    *out << c.name;
}

// For c, the first group removes a and b and the second removes d. For a, only the first group
// contains it, so b and c go and d stays. For d, the only peer is c, which is neither installed
// nor configured, so nothing is removed.
const ExclusiveCase kExclusiveCases[] = {
    {"SharedMemberClearsBothGroups", "c", {"a", "b", "c", "d"}, {"c"}},
    {"OnlyTheOwnGroupApplies", "a", {"a", "b", "c", "d"}, {"a", "d"}},
    {"NotInstalledOthersAreIgnored", "d", {"a", "d"}, {"a", "d"}},
    {"ModuleInNoGroupRemovesNothing", "e", {"a", "b", "e"}, {"a", "b", "e"}},
};

class ExclusiveModulesTest : public RegisterFilesTest,
                             public ::testing::WithParamInterface<ExclusiveCase> {};

TEST_P(ExclusiveModulesTest, UninstallsTheOthersOfEachGroup) {
    const ExclusiveCase& c = GetParam();
    zipdb.exclusive_groups = {{"a", "b", "c"}, {"c", "d"}};
    // Every module owns exactly one file under its own folder, so that file's presence shows
    // whether the module was uninstalled.
    for (const char* m : {"a", "b", "c", "d", "e"})
        zipdb.module(m).part("common").add_content(std::string(m) + "/file", m);
    for (const std::string& m : c.installed) install(m + "/file", m, m);
    engine.config().modules = c.installed;
    load();

    engine.modules().remove_exclusive_modules(c.module);

    std::vector<std::string> remaining;
    engine.installation().db.installed_modules(remaining);
    // Sorted so that the comparison does not depend on the order in which the database returns the
    // modules.
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, c.remaining);
    // Uninstalling must also take the module out of the configuration, or the next update would
    // install it again.
    EXPECT_EQ(engine.config().modules, c.remaining);
    for (const std::string& m : c.installed) {
        const bool kept = std::find(c.remaining.begin(), c.remaining.end(), m) != c.remaining.end();
        EXPECT_EQ(base.exists(m + "/file"), kept) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, ExclusiveModulesTest, ::testing::ValuesIn(kExclusiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterFilesTest, AnExcludedModuleWithoutRowsLeavesTheConfiguredList) {
    // hd's only file was taken over by sd under the same name: no row of hd
    // is left, yet hd must not stay configured, or the next update would
    // install it over sd again.
    zipdb.exclusive_groups = {{"hd", "sd"}};
    zipdb.module("hd").part("common").add_content("tex.pak", "hd");
    zipdb.module("sd").part("common").add_content("tex.pak", "sd");
    install("tex.pak", "sd", "sd");
    engine.config().modules = {"hd", "sd"};
    load();

    // The installed rows yield only sd, so hd is found through the configured list. Uninstalling
    // it has no rows to work on, which is why tex.pak, now owned by sd, has to survive.
    engine.modules().remove_exclusive_modules("sd");

    EXPECT_EQ(engine.config().modules, std::vector<std::string>{"sd"});
    EXPECT_TRUE(has_row("tex.pak"));
    EXPECT_EQ(base.read("tex.pak"), "sd");
}

TEST_F(RegisterFilesTest, RegisteringAModuleUninstallsItsExclusivePeer) {
    zipdb.exclusive_groups = {{"core", "extra"}};
    install("extra.txt", "x", "extra");
    base.write("bin/game", "game binary");
    engine.config().modules = {"extra"};
    load();

    // The rows of core are committed first and the peers are uninstalled afterwards, so extra is
    // removed only once the new module is recorded.
    engine.register_files("core");

    EXPECT_FALSE(base.exists("extra.txt"));
    EXPECT_FALSE(has_row("extra.txt"));
    EXPECT_EQ(engine.config().modules, std::vector<std::string>{"core"});
}

struct LangCase {
    const char* name;
    const char* configured;  // lang before
    const char* file;        // content of Config/lang.cfg, nullptr for none
    const char* expected;
};

void PrintTo(const LangCase& c, std::ostream* out) {
    *out << c.name;
}

// The token ends at the line break, so "DE\r\nrest" gives DE, while leading spaces give an empty
// token and thus EN. With FR configured the file is not consulted at all.
const LangCase kLangCases[] = {
    {"FromTokenFile", "", "DE\r\nrest", "DE"},
    {"MissingFileMeansEN", "", nullptr, "EN"},
    {"EmptyTokenMeansEN", "", "  DE", "EN"},
    {"ConfiguredLangIsKept", "FR", "DE", "FR"},
};

class ReconcileTest : public test::InstalledFixture,
                      public ::testing::WithParamInterface<LangCase> {};

TEST_P(ReconcileTest, SetsDefaultsAndMirrorsInstalledModules) {
    const LangCase& c = GetParam();
    if (c.file) base.write("Config/lang.cfg", c.file);
    engine.config().lang = c.configured;
    // Left empty in every case so that the default has to be filled in; reconcile_modules() keeps
    // an arch that is already set.
    engine.config().arch = "";
    // Missing modules are appended before absent ones are erased: gone, b, a becomes gone, b, a, c
    // and then b, a, c. Only c is new, so the result does not depend on the order of the installed
    // list.
    engine.config().modules = {"gone", "b", "a"};
    install("a.txt", "a", "a");
    install("c.txt", "c", "c");
    install("b.txt", "b", "b");

    engine.modules().reconcile_modules();

    EXPECT_EQ(engine.config().lang, c.expected);
    EXPECT_EQ(engine.config().arch, architecture_name());
    // Configured order kept, newly found modules appended, absent ones gone.
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"b", "a", "c"}));
}

INSTANTIATE_TEST_SUITE_P(Lang, ReconcileTest, ::testing::ValuesIn(kLangCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orn::Updater
