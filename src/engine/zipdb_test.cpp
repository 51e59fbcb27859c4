/*
 * Runs the manifest code against real archives and a real database. The fixture describes an
 * archive in a Zipdb builder, writes it to a temporary directory, loads it into an Engine and then
 * sets the configuration that decides which modules and parts are read. Most fixture tests let the
 * manifest fill target_files, or the installed table through a caller's INSERT, and compare the
 * rows with what the lists should give. The metadata parser is also tested alone, on JSON text
 * without an engine. Failure cases check both the error and that nothing was left behind: no rows,
 * no open transaction, no attached archive.
 */
#include "engine/zipdb.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/json.h"
#include "db/schema.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "support/scripted_controller.h"
#include "support/temp_dir.h"
#include "support/zipdb_writer.h"

namespace orn::Updater {
namespace {

using orn::test::Zipdb;

// Each has the 64 hex digits of a SHA-256. No test here hashes a file's content, so the letter
// only shows which list entry a row came from.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');
const std::string kHashC(64, 'c');

// The defaulted comparison covers all three fields, so a row with the right size but the wrong
// module still fails a test.
struct Row {
    int64_t size;
    std::string hash;
    std::string module;
    bool operator==(const Row&) const = default;
};
using Rows = std::map<std::string, Row>;

class ZipdbTest : public ::testing::Test {
  protected:
    // The order matters: the SQL connection is used only after open_db(), and target_files must
    // exist before a test fills or reads it. Version and launch get defaults because metadata
    // without them does not parse.
    ZipdbTest() {
        engine.set_base_dir(base.path());
        engine.open_db();
        Schema::recreate_target_files(engine.installation().db.sql());
        zipdb.version = "1.2";
        zipdb.launch = "bin/game";
    }

    // Writes `zipdb` as the next archive and loads it.
    void load() {
        // The counter goes up before it is used, so the first archive is v1.zipdb; LoadFailures
        // relies on that name. The old archive is closed first because loading over an attached
        // one throws std::logic_error. Closing when none is attached does nothing, so the first
        // call needs no special case.
        const PathString path = work / ("v" + std::to_string(++written) + ".zipdb");
        zipdb.write(path);
        engine.close_zipdb();
        engine.load_zipdb(path);
    }

    Rows target_rows() {
        Rows rows;
        // No ORDER BY is needed, as the map sorts by file name.
        SQLite3::Statement s(engine.installation().db.sql(),
                             "SELECT filename, filesize, filehash, module FROM target_files");
        while (s.step()) {
            // Each column call takes the next column, so these reads must stay in the order of the
            // SELECT list.
            std::string name = s.column_text();
            Row row;
            row.size = s.column_int64();
            row.hash = s.column_text();
            row.module = s.column_text();
            rows.emplace(name, row);
        }
        return rows;
    }

    // Members are destroyed in reverse order: the engine goes before the controller it was given
    // and before the directory that holds its installation. Keep the engine below them.
    orn::test::TempDir base;
    orn::test::TempDir work;
    test::ScriptedController controller;
    Engine engine{controller};
    Zipdb zipdb;
    int written = 0;
};

TEST_F(ZipdbTest, LoadsTheMetadata) {
    zipdb.module("core").part("common").add("bin/game", kHashA, 1);
    zipdb.module("hd");
    // Adds names to the metadata's module list without giving them any parts; they come after the
    // modules made with module().
    zipdb.extra_modules = {"sd"};
    zipdb.exclusive_groups = {{"hd", "sd"}, {"x"}};
    load();
    const ZipdbInfo& info = engine.manifest().info();
    EXPECT_EQ(info.version, "1.2");
    EXPECT_EQ(info.launch, "bin/game");
    EXPECT_EQ(info.modules, (std::vector<std::string>{"core", "hd", "sd"}));
    // "x" is in a group but not among the modules, and still loads: groups are not checked against
    // the module list.
    EXPECT_EQ(info.exclusive_modules, (std::vector<std::vector<std::string>>{{"hd", "sd"}, {"x"}}));
}

TEST(ZipdbMetadataTest, OptionalAndAlternativeForms) {
    ZipdbInfo info;
    // A bare string counts as a list of one, both for "modules" and for a single group: "core"
    // gives {"core"} and the group "c" gives {"c"}.
    parse_zipdb_metadata(R"({"version": "2", "modules": "core", "launch": "g",
                             "exclusive_modules": [["a", "b"], "c"]})",
                         info);
    EXPECT_EQ(info.modules, std::vector<std::string>{"core"});
    EXPECT_EQ(info.exclusive_modules, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));

    // Absent or not an array: no groups, and earlier groups are gone.
    parse_zipdb_metadata(R"({"version": "2", "modules": [], "launch": "g"})", info);
    EXPECT_TRUE(info.exclusive_modules.empty());
    // The planted group shows that the whole record is replaced. If the parser only appended or
    // skipped the key, "stale" would survive.
    info.exclusive_modules = {{"stale"}};
    parse_zipdb_metadata(R"({"version": "2", "modules": [], "launch": "g",
                             "exclusive_modules": {"a": 1}})",
                         info);
    EXPECT_TRUE(info.exclusive_modules.empty());
}

TEST(ZipdbMetadataTest, RefusesMissingKeysAndWrongTypes) {
    // The last case shows where leniency ends: "exclusive_modules" itself may be of another type,
    // but once it is an array, an element that is neither a string nor a list of strings is an
    // error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"modules": [], "launch": "g"})", "Can't get json version"},
        {R"({"version": "1", "launch": "g"})", "Can't get json modules"},
        {R"({"version": "1", "modules": []})", "Can't get json launch"},
        {R"({"version": 1, "modules": [], "launch": "g"})", "json type error"},
        {R"({"version": "1", "modules": 5, "launch": "g"})", "json type error"},
        {R"({"version": "1", "modules": ["a", 2], "launch": "g"})", "json type error"},
        {R"({"version": "1", "modules": [], "launch": "g", "exclusive_modules": [["a"], 3]})",
         "json type error"},
    };
    for (const auto& [text, message] : cases) {
        ZipdbInfo info;
        // A marker for the rule that the record is assigned only after everything has parsed; a
        // half-filled result would have overwritten it.
        info.version = "kept";
        try {
            parse_zipdb_metadata(text, info);
            ADD_FAILURE() << text;
        } catch (const JsonError& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
        EXPECT_EQ(info.version, "kept") << text;
    }
    ZipdbInfo info;
    // For text that is not JSON only the type is checked, since the wording after the prefix comes
    // from the parser.
    EXPECT_THROW(parse_zipdb_metadata("{\"version\": ", info), JsonError);
}

TEST_F(ZipdbTest, LoadFailures) {
    // The failing loads in this test follow each other without a close between them. If one left
    // its archive attached, the next would throw std::logic_error instead of the error expected
    // here.
    EXPECT_THROW(engine.load_zipdb(work / "missing.zipdb"), FileOpenError);
    orn::test::write_file(work / "text.zipdb", "not a zip archive at all");
    EXPECT_THROW(engine.load_zipdb(work / "text.zipdb"), FileOpenError);

    // This is a valid zip archive, yet a missing metadata member is reported with the same type as
    // an archive that cannot be opened.
    zipdb.omit_metadata = true;
    zipdb.write(work / "nometa.zipdb");
    EXPECT_THROW(engine.load_zipdb(work / "nometa.zipdb"), FileOpenError);

    zipdb.omit_metadata = false;
    zipdb.set_raw("metadata.json", R"({"version": "1", "modules": []})");
    zipdb.write(work / "nolaunch.zipdb");
    try {
        engine.load_zipdb(work / "nolaunch.zipdb");
        ADD_FAILURE() << "loaded without launch";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "Can't get json launch");
    }

    // A metadata member past the read limit is cut and fails to parse.
    zipdb.set_raw("metadata.json", R"({"version": "1", "modules": [], "launch": "g", "pad": ")" +
                                       std::string(kMaxZipdbMetadata, 'x') + "\"}");
    // The text before the padding is 55 characters and the padding alone is as long as the limit,
    // so the cut falls among the x's. The string is never closed, which makes it a JSON error and
    // not a read error.
    zipdb.write(work / "long.zipdb");
    EXPECT_THROW(engine.load_zipdb(work / "long.zipdb"), JsonError);

    // None of the failures left an archive attached.
    zipdb.raw.clear();
    load();
    EXPECT_EQ(engine.manifest().info().version, "1.2");
    // v1.zipdb is the file load() has just written and attached; loading it again without a close
    // is a misuse of the engine, hence the different exception type.
    EXPECT_THROW(engine.load_zipdb(work / "v1.zipdb"), std::logic_error);
    engine.close_zipdb();
    // A second close must be harmless, and the archive must load again afterwards.
    engine.close_zipdb();
    engine.load_zipdb(work / "v1.zipdb");
}

TEST_F(ZipdbTest, VersionChecks) {
    struct Case {
        const char* installed;
        const char* zipdb;
        const char* error;  // null: accepted
    };
    // An empty installed version accepts whatever the manifest says, but an empty manifest version
    // is refused first: {"1.2", ""} reports the empty version, not a mismatch. Versions must be
    // equal as a whole, so "1.2" does not match "1.2.1".
    const Case cases[] = {
        {"", "1.2", nullptr},
        {"1.2", "1.2", nullptr},
        {"1.2", "1.2.1", "Installed version 1.2 does not match zipdb version 1.2.1."},
        {"1.2", "", "Empty version specified"},
        {"", "", "Empty version specified"},
    };
    for (const Case& c : cases) {
        zipdb.version = c.zipdb;
        zipdb.launch = "bin/new";
        load();
        engine.config().version = c.installed;
        engine.config().launch = "bin/old";
        if (c.error) {
            try {
                engine.manifest().check_version();
                ADD_FAILURE() << c.installed << " vs " << c.zipdb;
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            // A refused check must not have adopted the manifest's version.
            EXPECT_EQ(engine.config().version, c.installed);
        } else {
            engine.manifest().check_version();
            EXPECT_EQ(engine.config().version, c.zipdb);
            // Only an installation without a version takes the launch too.
            EXPECT_EQ(engine.config().launch, *c.installed ? "bin/old" : "bin/new");
        }
    }
}

TEST_F(ZipdbTest, SelectModuleMovesItLastAndRefusesUnknownOnes) {
    zipdb.extra_modules = {"a", "b", "c"};
    load();
    engine.config().modules = {"a", "b", "c"};
    engine.manifest().select_module("a");
    // Selecting a configured module moves it and does not add it twice. The place matters because
    // the last module in the list wins when two of them list the same file.
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"b", "c", "a"}));

    engine.config().modules = {"b"};
    engine.manifest().select_module("c");
    // A module that was not configured yet is appended, as long as the manifest knows it.
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"b", "c"}));

    try {
        // Names are compared exactly, so "A" is unknown although "a" exists. The check comes
        // before the list is touched, as the last expectation shows.
        engine.manifest().select_module("A");
        ADD_FAILURE() << "case-folded module accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown module A");
    }
    EXPECT_EQ(engine.config().modules, (std::vector<std::string>{"b", "c"}));
}

TEST_F(ZipdbTest, LaterPartsWinAndMissingPartsAreSkipped) {
    auto& m = zipdb.module("m");
    m.part("common").add("a.txt", kHashA, 1).add("b.txt", kHashA, 2).add("c.txt", kHashA, 3);
    m.part("arch_linux_x86_64").add("b.txt", kHashB, 20);
    m.part("lang_EN").add("a.txt", kHashC, 10);
    m.part("lang_DE").add("c.txt", kHashC, 30);
    zipdb.module("only_common").part("common").add("d.txt", kHashA, 4);
    load();
    engine.config().arch = "linux_x86_64";
    engine.config().lang = "EN";
    engine.config().modules = {"m", "only_common"};
    engine.manifest().fill_all_target_files();
    // Traced: a.txt is 1 in common and 10 in lang_EN, so 10 wins; b.txt is 2 in common and 20 in
    // the arch part, so 20 wins. c.txt stays 3 because lang_DE is not the configured language.
    // only_common has neither an arch nor a language part, and that is no error.
    EXPECT_EQ(target_rows(), (Rows{{"a.txt", {10, kHashC, "m"}},
                                   {"b.txt", {20, kHashB, "m"}},
                                   {"c.txt", {3, kHashA, "m"}},
                                   {"d.txt", {4, kHashA, "only_common"}}}));
}

TEST_F(ZipdbTest, EmptyArchAndLangReadNoSuchPart) {
    auto& m = zipdb.module("m");
    m.part("common").add("a.txt", kHashA, 1);
    // What a careless "arch_" + "" lookup would find.
    m.part("arch_").add("a.txt", kHashB, 2);
    m.part("lang_").add("a.txt", kHashC, 3);
    load();
    engine.config().arch.clear();
    engine.config().lang.clear();
    engine.manifest().fill_target_files("m");
    // Size 2 or 3 here would mean that an empty setting was still used to build a part name.
    EXPECT_EQ(target_rows(), (Rows{{"a.txt", {1, kHashA, "m"}}}));
}

TEST_F(ZipdbTest, LaterModulesWinTiesUntilOneIsSelected) {
    zipdb.module("x").part("common").add("b.txt", kHashA, 1);
    zipdb.module("y").part("common").add("b.txt", kHashB, 2);
    load();
    engine.config().modules = {"x", "y"};
    engine.manifest().fill_all_target_files();
    EXPECT_EQ(target_rows(), (Rows{{"b.txt", {2, kHashB, "y"}}}));

    engine.manifest().select_module("x");
    // Emptied first so that the second result comes from the new order {"y", "x"} alone and not
    // from rows of the first fill.
    engine.installation().db.sql().exec("DELETE FROM target_files");
    engine.manifest().fill_all_target_files();
    EXPECT_EQ(target_rows(), (Rows{{"b.txt", {1, kHashA, "x"}}}));
}

TEST_F(ZipdbTest, FillTargetFilesTakesOneModuleAndSkipsModulesWithoutParts) {
    zipdb.module("x").part("common").add("x.txt", kHashA, 1);
    zipdb.module("y").part("common").add("y.txt", kHashB, 2);
    load();
    // "gone" is configured but has nothing in the archive, as when a version drops a module; the
    // full fill passes over it.
    engine.config().modules = {"x", "y", "gone"};
    engine.manifest().fill_target_files("y");
    EXPECT_EQ(target_rows(), (Rows{{"y.txt", {2, kHashB, "y"}}}));
    engine.manifest().fill_all_target_files();
    // This fill runs on top of y's row from the call before. The row is replaced and not doubled,
    // giving two rows in all.
    EXPECT_EQ(target_rows().size(), 2u);
}

TEST_F(ZipdbTest, MalformedListRollsTheWholeFillBack) {
    zipdb.module("good").part("common").add("a.txt", kHashA, 1);
    // Lists can only go wrong in their shape: their hashes are object ids.
    const std::string h = "\"" + kHashA + "\"";
    // In order: an empty list, a second entry without its size, a negative size, and text after a
    // complete list. In the second case the first entry is well formed and must still not be kept.
    const std::pair<std::string, const char*> cases[] = {
        {"[]", "invalid format"},
        {R"([["b.txt", )" + h + R"(, 1], ["c.txt", )" + h + "]]", "invalid format"},
        {R"([["b.txt", )" + h + ", -1]]", "invalid format"},
        {R"([["b.txt", )" + h + ", 1]] trailing", nullptr},  // the JSON parser's own text
    };
    for (const auto& [list, message] : cases) {
        zipdb.set_raw("modules/bad/lang_EN.json", list);
        zipdb.extra_modules = {"bad"};
        load();
        engine.config().lang = "EN";
        // The good module comes first, so its a.txt would be the row left behind if a failure
        // undid only the bad part.
        engine.config().modules = {"good", "bad"};
        try {
            engine.manifest().fill_all_target_files();
            ADD_FAILURE() << list;
        } catch (const std::runtime_error& e) {
            if (message)
                EXPECT_STREQ(e.what(), message) << list;
            else
                EXPECT_STRNE(e.what(), "invalid format") << list;
        }
        EXPECT_TRUE(target_rows().empty()) << list;
    }
    // No transaction was left open behind the failures.
    SQLite3::Transaction next(engine.installation().db.sql(), false);
    next.commit();
}

TEST_F(ZipdbTest, TraversalNameRejectsThePartBeforeAnythingIsWritten) {
    orn::test::write_file(work / "victim.txt", "x");
    auto& common = zipdb.module("m").part("common");
    // The harmless entry comes before the bad one, so an entry-by-entry writer would leave its row
    // behind.
    common.add("ok.txt", kHashA, 1);
    // Leads from the base directory up to its sibling, the work directory, where victim.txt really
    // exists.
    common.add("../" + path_utf8(base_name(work.path())) + "/victim.txt", kHashB, 1);
    load();
    engine.config().modules = {"m"};
    try {
        engine.manifest().fill_all_target_files();
        ADD_FAILURE() << "traversal accepted";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message holds the random directory name.
        EXPECT_EQ(std::string(e.what()).rfind("invalid file name in modules/m/common.json: ../", 0),
                  0u)
            << e.what();
    }
    EXPECT_TRUE(target_rows().empty());

    // The same through registration, which would look at the files.
    {
        SQLite3::Transaction transaction(engine.installation().db.sql(), false);
        // Registration writes through the caller's statement, inside the caller's transaction.
        // Declared second, the statement is destroyed before the transaction ends.
        SQLite3::Statement insert(engine.installation().db.sql(),
                                  "INSERT OR REPLACE INTO installed(module, filename, filesize, "
                                  "filehash, filetime) VALUES (?, ?, ?, ?, ?)");
        EXPECT_THROW(engine.manifest().add_module_files("m", insert, true), std::runtime_error);
    }
    SQLite3::Statement count(engine.installation().db.sql(), "SELECT COUNT(*) FROM installed");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int64(), 0);
}

TEST_F(ZipdbTest, NamesSpelledTwoWaysRefuseTheWholeTarget) {
    struct Listed {
        const char* module;
        const char* part;
        const char* name;
    };
    // The refused cases are a clash within one part, between two parts of a module, between
    // folders in two modules, and between a file and another module's folder. When only a leading
    // folder clashes, the message ends with the two spellings in parentheses. The earlier file's
    // part is named only if it is a different one.
    struct Case {
        std::vector<Listed> files;  // each listed with the size of its place here
        const char* error;          // nullptr: accepted
        Rows rows;
    } const cases[] = {
        {{{"m", "common", "Data/a.txt"}, {"m", "common", "data/A.txt"}},
         "file names differ only in case in modules/m/common.json: data/A.txt and Data/a.txt",
         {}},
        {{{"m", "common", "Data/a.txt"}, {"m", "lang_EN", "data/A.txt"}},
         "file names differ only in case in modules/m/lang_EN.json: data/A.txt and Data/a.txt in "
         "modules/m/common.json",
         {}},
        {{{"m", "common", "Data/x"}, {"n", "arch_linux_x86_64", "data/y"}},
         "file names differ only in case in modules/n/arch_linux_x86_64.json: data/y and Data/x "
         "in modules/m/common.json (data and Data)",
         {}},
        {{{"m", "common", "bin"}, {"n", "common", "Bin/game"}},
         "file names differ only in case in modules/n/common.json: Bin/game and bin in "
         "modules/m/common.json (Bin and bin)",
         {}},
        // Spelled the same, a later part or module overrides, as before.
        {{{"m", "common", "Data/a.txt"},
          {"m", "lang_EN", "Data/a.txt"},
          {"n", "common", "Data/a.txt"},
          {"n", "common", "Data/b"}},
         nullptr,
         {{"Data/a.txt", {3, kHashA, "n"}}, {"Data/b", {4, kHashA, "n"}}}},
        // A part this installation does not read is no part of its target.
        {{{"m", "common", "Data/a.txt"}, {"m", "lang_DE", "data/A.txt"}},
         nullptr,
         {{"Data/a.txt", {1, kHashA, "m"}}}},
    };
    for (const Case& c : cases) {
        // A new builder for each case, since files added to the old one would stay in its parts.
        zipdb = Zipdb{};
        zipdb.version = "1.2";
        zipdb.launch = "bin/game";
        int64_t size = 0;
        // Sizes count from 1 through the case, so a row's size tells which entry won. In the
        // accepted override case Data/a.txt is listed with 1, 2 and 3, and n's 3 is expected;
        // Data/b gets 4.
        for (const Listed& f : c.files)
            zipdb.module(f.module).part(f.part).add(f.name, kHashA, ++size);
        load();
        engine.config().arch = "linux_x86_64";
        engine.config().lang = "EN";
        engine.config().modules = {"m", "n"};
        // The database is shared by all cases, so rows of an accepted one must not reach the next
        // comparison.
        engine.installation().db.sql().exec("DELETE FROM target_files");
        const std::string first = c.files.front().name;
        try {
            engine.manifest().fill_all_target_files();
            EXPECT_EQ(c.error, nullptr) << first << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error ? c.error : "(accepted)") << first;
        }
        // For a refused case the expected rows are empty: a single clash keeps out every file,
        // including the one listed first.
        EXPECT_EQ(target_rows(), c.rows) << first;
    }
}

TEST_F(ZipdbTest, RegistrationAndOneModuleSeeTheSameClashesAsTheFullTarget) {
    // Two clashes are set up: Data against data inside m, and Data against DATA between m and n.
    // Each call below reads a different set of parts and so meets a different one.
    zipdb.module("m").part("common").add("Data/a.txt", kHashA, 1);
    zipdb.module("m").part("lang_EN").add("data/A.txt", kHashB, 2);
    zipdb.module("n").part("common").add("DATA/b.txt", kHashC, 3);
    load();
    engine.config().lang = "EN";
    engine.config().modules = {"m", "n"};

    // Registering m reads the same two parts, and refuses the same way.
    {
        SQLite3::Transaction transaction(engine.installation().db.sql(), false);
        SQLite3::Statement insert(engine.installation().db.sql(),
                                  "INSERT OR REPLACE INTO installed(module, filename, filesize, "
                                  "filehash, filetime) VALUES (?, ?, ?, ?, ?)");
        try {
            engine.manifest().add_module_files("m", insert, true);
            ADD_FAILURE() << "clash accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "file names differ only in case in modules/m/lang_EN.json: data/A.txt and "
                      "Data/a.txt in modules/m/common.json");
        }
    }
    // n on its own has one spelling of its folder; beside m it has two.
    engine.manifest().fill_target_files("n");
    // Clashes are looked for only among the parts being read, so m's spelling does not matter here
    // even though m is configured.
    EXPECT_EQ(target_rows(), (Rows{{"DATA/b.txt", {3, kHashC, "n"}}}));
    engine.installation().db.sql().exec("DELETE FROM target_files");
    // Without a language, lang_EN is not read and m agrees with itself. The error that follows can
    // therefore only come from m's Data beside n's DATA.
    engine.config().lang.clear();
    EXPECT_THROW(engine.manifest().fill_all_target_files(), std::runtime_error);
    EXPECT_TRUE(target_rows().empty());
}

TEST_F(ZipdbTest, WithFiletimeTakesTheCurrentTimeOnlyForFilesOfTheListedSize) {
    base.write("same.bin", "12345");
    base.write("d/other.bin", "1234");
    auto& common = zipdb.module("m").part("common");
    // All three are listed with 5 bytes. On disk same.bin has 5, d/other.bin has 4 and missing.bin
    // does not exist, so only the first may get a time.
    common.add("same.bin", kHashA, 5).add("d/other.bin", kHashB, 5).add("missing.bin", kHashC, 5);
    // The list's own time is never used.
    common.files[0].time = 42;
    load();
    uint64_t size = 0;
    uint64_t time = 0;
    // The expected time is read from the disk, so the planted 42 would show up as a difference.
    ASSERT_TRUE(get_file_info(base / "same.bin", &size, &time));

    SQLite3::Statement insert(engine.installation().db.sql(),
                              "INSERT OR REPLACE INTO installed(module, filename, filesize, "
                              "filehash, filetime) VALUES (?, ?, ?, ?, ?)");
    EXPECT_TRUE(engine.manifest().read_part("m", "common", insert, true));
    // An absent part is reported by the return value and not by an exception, which is what lets a
    // fill skip it.
    EXPECT_FALSE(engine.manifest().read_part("m", "lang_EN", insert, true));

    std::map<std::string, std::optional<int64_t>> times;
    SQLite3::Statement rows(engine.installation().db.sql(),
                            "SELECT filename, filetime IS NULL, filetime, module, filesize "
                            "FROM installed");
    while (rows.step()) {
        const std::string name = rows.column_text();
        const bool null_time = rows.column_int64() != 0;
        const int64_t t = rows.column_int64();
        EXPECT_EQ(rows.column_text(), "m");
        EXPECT_EQ(rows.column_int64(), 5);
        times[name] = null_time ? std::nullopt : std::optional<int64_t>(t);
    }
    EXPECT_EQ(times, (std::map<std::string, std::optional<int64_t>>{
                         {"same.bin", int64_t(time)}, {"d/other.bin", {}}, {"missing.bin", {}}}));
}

TEST(ZipdbMetadataTest, RefusesModuleNamesThatMeanSomethingElse) {
    // "*" is "every module" to uninstall; an empty name or a line break would
    // forge configuration and log lines.
    const char* names[] = {R"("*")", R"("")", R"("a\nb")", R"("tab\there")"};
    for (const char* name : names) {
        // Each name is tried twice, once in "modules" and once in an exclusive group beside a
        // valid "modules" list. The groups are checked before the record is assigned, so even the
        // valid list must not arrive.
        for (const std::string& text :
             {std::string(R"({"version": "1", "launch": "g", "modules": [)") + name + "]}",
              std::string(R"({"version": "1", "launch": "g", "modules": ["a"],)") +
                  R"("exclusive_modules": [["a", )" + name + "]]}"}) {
            ZipdbInfo info;
            EXPECT_THROW(parse_zipdb_metadata(text, info), std::runtime_error) << text;
            EXPECT_TRUE(info.modules.empty()) << text;
        }
    }
}

// Rewrites the compression method of `member` in a written archive, in its
// local and central headers, to one no reader supports.
void make_member_unreadable(const PathString& archive, const std::string& member) {
    std::string bytes = orn::test::read_file(archive);
    const struct {
        const char* signature;
        size_t method_at;
        size_t name_at;
    } headers[] = {{"PK\x03\x04", 8, 30}, {"PK\x01\x02", 10, 46}};
    int patched = 0;
    for (const auto& h : headers) {
        for (size_t at = bytes.find(h.signature); at != std::string::npos;
             at = bytes.find(h.signature, at + 4)) {
            // Other members have headers of the same kind, and the signature bytes could also turn
            // up inside packed data; the name must match before anything is changed.
            if (bytes.compare(at + h.name_at, member.size(), member) != 0) continue;
            // The field is little-endian, so the low byte carries the number and the high byte is
            // cleared.
            bytes[at + h.method_at] = 99;
            bytes[at + h.method_at + 1] = 0;
            ++patched;
        }
    }
    // One local and one central header are expected. A failed ASSERT returns only from this
    // function, leaving the archive unpatched while the calling test runs on.
    ASSERT_EQ(patched, 2);
    orn::test::write_file(archive, bytes);
}

TEST_F(ZipdbTest, PartThatExistsButCannotBeReadFailsTheFill) {
    // Were it taken for absent, an update would delete the part's installed
    // files as obsolete.
    zipdb.module("m").part("common").add("a.txt", kHashA, 1);
    zipdb.module("m").part("lang_EN").add("b.txt", kHashB, 2);
    const PathString path = work / "unreadable.zipdb";
    zipdb.write(path);
    make_member_unreadable(path, "modules/m/lang_EN.json");
    // Called directly because load() would write a fresh archive without the patch. Loading still
    // succeeds: the damaged part is not read until the fill.
    engine.load_zipdb(path);
    engine.config().lang = "EN";
    EXPECT_THROW(engine.manifest().fill_target_files("m"), FileOpenError);
    // The common part is intact and is read first, yet its a.txt must not stay behind on its own.
    EXPECT_TRUE(target_rows().empty());
}

TEST_F(ZipdbTest, WithFiletimeCountsOnlyRegularFiles) {
    // A directory of the listed size (4096 on many file systems) is no file.
    orn::create_directories(base / "dir.bin");
    uint64_t dir_size = 0;
    // The directory's own size is put in the list, so the size comparison succeeds on any file
    // system and only the file type can decide.
    ASSERT_TRUE(get_file_info(base / "dir.bin", &dir_size, nullptr));
    zipdb.module("m").part("common").add("dir.bin", kHashA, int64_t(dir_size));
    load();
    SQLite3::Statement insert(engine.installation().db.sql(),
                              "INSERT OR REPLACE INTO installed(module, filename, filesize, "
                              "filehash, filetime) VALUES (?, ?, ?, ?, ?)");
    // The part itself reads normally; the entry still gets its row, only without a time.
    EXPECT_TRUE(engine.manifest().read_part("m", "common", insert, true));
    SQLite3::Statement row(engine.installation().db.sql(),
                           "SELECT filetime IS NULL FROM installed");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.column_int64(), 1);
}

}  // namespace
}  // namespace orn::Updater
