/*
 * Checks the limits put on a version archive's file lists: a cap on inflated bytes per list, a cap
 * on entries over the whole version, and names the updater keeps for itself. The first test drives
 * the capped reader alone over an in-memory string. The others alter a small archive description,
 * write it to disk and load it through the engine, comparing the refusal's text with the expected
 * one. An empty text stands for a successful load. The last test shows that a malformed list
 * passes loading and fails only when its part is read.
 */
#include "engine/file_list_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "engine/engine.h"
#include "support/scripted_controller.h"
#include "support/string_reader.h"
#include "support/temp_dir.h"
#include "support/zipdb_writer.h"

namespace orn::Updater {
namespace {

using orn::test::Zipdb;
using orn::test::ZipdbFile;

// Has the 64 characters of a SHA-256 in hex. No file with this content exists; the lists only need
// a well-formed hash.
const std::string kHash(64, 'a');

// Counts what the capped reader takes from below.
class CountingReader : public Reader {
  public:
    // The count lives with the caller because the capped reader takes ownership of this object,
    // and a refusal destroys both before the test looks at the count.
    CountingReader(std::string data, uint64_t& taken) : inner_(std::move(data)), taken_(taken) {}
    uint32_t read(void* buffer, uint32_t n) override {
        const uint32_t got = inner_.read(buffer, n);
        // Adds what was delivered, not what was asked for, so a large request at the end of the
        // data does not inflate the count.
        taken_ += got;
        return got;
    }

  private:
    orn::test::StringReader inner_;
    uint64_t& taken_;
};

TEST(CappedListReader, RefusesAtOnceOrOneBytePastTheCap) {
    const uint64_t kCap = 100000;
    struct Case {
        const char* name;
        // `size` is the real length, `declared` the length claimed for it; they differ so that
        // each way of refusing is tried alone.
        uint64_t size, declared;
        bool refused;
    };
    // The first case holds only 10 bytes, so just its declared 100001 can refuse it. The second
    // declares 10 but holds 1000000, and must stop after 100001 have been taken.
    const Case cases[] = {
        {"declared past the cap", 10, kCap + 1, true},
        {"declared small, longer in truth", 10 * kCap, 10, true},
        {"one byte past", kCap + 1, kCap + 1, true},
        {"exactly the cap", kCap, kCap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t taken = 0;
        std::string text;
        try {
            CappedListReader reader(
                std::make_unique<CountingReader>(std::string(c.size, ' '), taken), "m.json",
                c.declared, kCap);
            text = read_all(reader, UINT64_MAX);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(text.size(), c.size);
        } catch (const FileListRefused& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(e.what(),
                         "m.json: file list larger than 100000 bytes inflated, the most accepted");
            // Nothing read when the archive says so, never more than one
            // byte past the cap when it does not.
            EXPECT_EQ(taken, c.declared > kCap ? 0 : kCap + 1);
        }
    }
}

class ScreenTest : public ::testing::Test {
  protected:
    // Two entries in core and one in extra: the entry cap test depends on this total of three.
    ScreenTest() {
        engine.set_base_dir(base.path());
        zipdb.version = "2.0";
        zipdb.launch = "bin/game";
        zipdb.module("core").part("common").add("bin/game", kHash, 1).add("data/a.txt", kHash, 2);
        zipdb.module("extra").part("lang_DE").add("text/de.txt", kHash, 3);
    }

    // Writes `z` and loads it with `limits`: the refusal's text, or empty
    // when it loaded.
    std::string load(const Zipdb& z, const FileListLimits& limits = {}) {
        // Appended, not "v" + ...: mingw's g++ 12 warns (-Wrestrict) there.
        std::string name = "v";
        // Each load gets its own file, v1.zipdb, v2.zipdb and so on, so none is written over an
        // earlier one.
        name += std::to_string(++written);
        name += ".zipdb";
        const PathString path = work / name;
        z.write(path);
        engine.close_zipdb();
        // Set before loading, since the lists are screened during it. A call without limits puts
        // the defaults back.
        engine.manifest().set_limits(limits);
        try {
            engine.load_zipdb(path);
            return {};
        } catch (const FileListRefused& e) {
            return e.what();
        }
    }

    orn::test::TempDir base, work;
    test::ScriptedController controller;
    // Declared after the controller it refers to and the folders it works in, so it is destroyed
    // before them.
    Engine engine{controller};
    Zipdb zipdb;
    int written = 0;
};

TEST_F(ScreenTest, AVersionNamingTheUpdatersFilesIsRefusedWhenLoaded) {
    struct Case {
        std::string name, why;
    };
    // The spellings differ in case from the reserved names: the match ignores case, while the
    // message quotes the name as listed.
    const Case cases[] = {
        {"autoupdate.dat", "reserved for the updater's database (autoupdate.dat)"},
        {"Config/Trusted_Keys.txt",
         "reserved for the installation's trusted keys (Config/trusted_keys.txt)"},
        {"_DOWNLOADS/x.bin", "reserved for the updater's downloads folder (_downloads)"},
        {"_backup.004/a", "reserved for the updater's backups (_backup.004)"},
        {"AutoUpdate.dat-journal",
         "reserved for a file of the updater's database (autoupdate.dat-journal)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a part no installation of this test would even read.
        Zipdb hostile = zipdb;
        hostile.module("extra").part("lang_DE").add(c.name, kHash, 4);
        EXPECT_EQ(load(hostile),
                  "invalid file name in modules/extra/lang_DE.json: " + c.name + " is " + c.why);
        // Nothing of it is kept: the version is not taken.
        EXPECT_TRUE(engine.manifest().info().version.empty());
    }
    // Near misses load, and the archive refused before is closed.
    zipdb.module("core").part("common").add("data/autoupdate.dat", kHash, 5);
    // Four digits, where the refused `_backup.004` has three.
    zipdb.module("core").part("common").add("_backup.1000/x", kHash, 5);
    zipdb.module("core").part("common").add("Config/trusted_keys.txt.bak", kHash, 5);
    EXPECT_EQ(load(zipdb), "");
    EXPECT_EQ(engine.manifest().info().version, "2.0");
}

TEST_F(ScreenTest, ListsPastTheSizeCapAreRefused) {
    // This list has two entries against one in the other, so it is the longer and the first to
    // meet a shrinking byte cap. The entry cap of 100 stays out of the way.
    const uint64_t common =
        orn::test::file_list_json(zipdb.module("core").part("common").files).size();
    EXPECT_EQ(load(zipdb, {common + 1, 100}), "");
    EXPECT_EQ(load(zipdb, {common, 100}), "");
    EXPECT_EQ(load(zipdb, {common - 1, 100}), "modules/core/common.json: file list larger than " +
                                                  std::to_string(common - 1) +
                                                  " bytes inflated, the most accepted");
}

TEST_F(ScreenTest, VersionsPastTheEntryCapAreRefused) {
    // Three entries in two lists.
    EXPECT_EQ(load(zipdb, {kMaxFileListBytes, 3}), "");
    // Entries add up across lists: core's two just fill the cap, and the single one in lang_DE
    // exceeds it, so that list is named.
    EXPECT_EQ(load(zipdb, {kMaxFileListBytes, 2}),
              "modules/extra/lang_DE.json: the version's file lists hold more than 2 entries, the "
              "most accepted");
}

TEST_F(ScreenTest, BrokenListsAreLeftToTheReadingOfTheirPart) {
    // A reserved name after the fault is never reached by any reading.
    zipdb.set_raw(
        "modules/extra/lang_DE.json",
        R"([["a.txt", ")" + kHash + R"(", -1], ["autoupdate.dat", ")" + kHash + "\", 1]]");
    // The size of -1 in the first entry ends the screening without a refusal.
    EXPECT_EQ(load(zipdb), "");
    engine.open_db();
    Schema::recreate_target_files(engine.installation().db.sql());
    // Selects the lang_DE part, so that filling reaches the broken list.
    engine.config().lang = "DE";
    try {
        engine.manifest().fill_target_files("extra");
        ADD_FAILURE() << "filled";
    } catch (const std::runtime_error& e) {
        // The text tells the format fault from a refusal of the reserved name behind it.
        EXPECT_STREQ(e.what(), "invalid format");
    }
}

}  // namespace
}  // namespace orn::Updater
