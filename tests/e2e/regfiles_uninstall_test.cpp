// The real ZYT_updater records the files of a module that a full installer
// left in place, then uninstalls it again, on a real folder and database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/install_config.h"
#include "db/sqlite3.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "support/updater_run.h"
#include "support/zipdb_writer.h"

namespace orn::test {
namespace {

using Updater::InstallConfig;
using Updater::SQLite3;

class RegfilesUninstall : public ::testing::Test {
  protected:
    RegfilesUninstall() : game(dir / "game") {
        dir.write("game/.keep", "");
        zipdb.version = "1.0";
        zipdb.launch = "bin/game";
        zipdb.module("core")
            .part("common")
            .add_content("bin/game", "game binary")
            .add_content("data/a/x.dat", "x data")
            .add_content("data/a/b/y.dat", "y data");
        zipdb.module("hd").part("common").add_content("hd/tex.dat", "textures");
        zipdb.write(dir / "v1.zipdb");
        for (const ZipdbFile& f : zipdb.module("core").parts[0].files) lay_out(f.name);
        lay_out("hd/tex.dat");
    }

    // Writes the file with the content its manifest entry was made from.
    void lay_out(const std::string& name) {
        static const std::vector<std::pair<std::string, std::string>> kContent = {
            {"bin/game", "game binary"},
            {"data/a/x.dat", "x data"},
            {"data/a/b/y.dat", "y data"},
            {"hd/tex.dat", "textures"}};
        for (const auto& [file, content] : kContent)
            if (file == name) dir.write("game/" + file, content);
    }

    ProgramResult run(const std::vector<std::string>& args) { return run_updater(dir, args, game); }

    InstallConfig config() const {
        InstallConfig c;
        Updater::apply_config_json(c, dir.read("game/autoupdate.cfg"));
        return c;
    }

    // filename -> "module filetime-or-NULL" of every installed row.
    std::vector<std::string> rows() const {
        SQLite3 db;
        db.open(path_utf8(dir / "game/autoupdate.dat"));
        SQLite3::Statement select(db,
                                  "SELECT filename, module, filetime IS NULL FROM installed "
                                  "ORDER BY filename");
        std::vector<std::string> out;
        while (select.step()) {
            std::string name = select.column_text();
            std::string module = select.column_text();
            out.push_back(name + " " + module + (select.column_int64() ? " NULL" : " time"));
        }
        return out;
    }

    TempDir dir;
    std::string game;
    Zipdb zipdb;
};

TEST_F(RegfilesUninstall, RegisteredModuleIsUninstalledWithBackupOfChangedFiles) {
    ProgramResult r = run({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    dir.write("game/data/a/x.dat", "x data, edited");  // registered as changed (size)

    r = run({"regfiles", dir / "v1.zipdb", "core"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(rows(), (std::vector<std::string>{"bin/game core time", "data/a/b/y.dat core time",
                                                "data/a/x.dat core NULL"}));
    EXPECT_EQ(config().modules, std::vector<std::string>{"core"});
    EXPECT_EQ(config().version, "1.0");
    EXPECT_FALSE(dir.exists("game/autoupdate_log.txt"));  // regfiles opens no log

    dir.write("game/bin/game", "GAME BINARY");  // same size, new time: hashed, changed
    r = run({"--apply", "uninstall", "core"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());
    EXPECT_EQ(dir.read("game/_backup.000/bin/game"), "GAME BINARY");
    EXPECT_EQ(dir.read("game/_backup.000/data/a/x.dat"), "x data, edited");
    EXPECT_FALSE(dir.exists("game/bin/game"));
    EXPECT_FALSE(dir.exists("game/data/a/b"));  // emptied by our deletion
    EXPECT_TRUE(dir.exists("game/data/a"));     // its backed-up file was never released
    EXPECT_EQ(dir.read("game/hd/tex.dat"), "textures");

    const std::string log = dir.read("game/autoupdate_log.txt");
    EXPECT_NE(log.find("STATUS: Uninstalling core...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO : DELETE data/a/b/y.dat\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO : RMDIR " + game + "/data/a/b/\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO : Uninstalled 3 files\r\n"), std::string::npos) << log;
}

TEST_F(RegfilesUninstall, LauncherRelaunchesAndStarRemovesEveryModule) {
    ASSERT_EQ(run({"init"}).exit_code, 0);
    ASSERT_EQ(run({"regfiles", dir / "v1.zipdb", "core"}).exit_code, 0);
    ASSERT_EQ(run({"regfiles", dir / "v1.zipdb", "hd"}).exit_code, 0);
    EXPECT_EQ(config().modules, (std::vector<std::string>{"core", "hd"}));

    ProgramResult r = run({"uninstall", "*"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());
    for (const char* gone : {"bin", "data", "hd"})
        EXPECT_FALSE(dir.exists(std::string("game/") + gone)) << gone;
    EXPECT_FALSE(dir.exists("game/_backup.000"));
    const std::string log = dir.read("game/autoupdate_log.txt");
    EXPECT_NE(log.find("INFO : Uninstalled 4 files\r\n"), std::string::npos) << log;
}

TEST_F(RegfilesUninstall, TraversalNameIsRejectedAndNothingOutsideIsTouched) {
    dir.write("victim.txt", "keep me");
    zipdb.module("core").part("common").add_content("../victim.txt", "keep me");
    zipdb.write(dir / "evil.zipdb");
    ASSERT_EQ(run({"init"}).exit_code, 0);

    ProgramResult r = run({"regfiles", dir / "evil.zipdb", "core"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(config().modules.empty());

    // Even a database that lists such a name does not reach outside.
    {
        SQLite3 db;
        db.open(path_utf8(dir / "game/autoupdate.dat"));
        Sha256 hash;
        hash.update("keep me", 7);
        SQLite3::Statement insert(db,
                                  "INSERT INTO installed(filename, filesize, filehash, module) "
                                  "VALUES ('../victim.txt', 7, ?, 'core')");
        insert.bind_text(Sha256::to_hex(hash.finish()));
        insert.step();
    }
    r = run({"--apply", "uninstall", "core"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(dir.read("victim.txt"), "keep me");
    EXPECT_TRUE(rows().empty());
}

TEST_F(RegfilesUninstall, MissingArgumentsFailBeforeAnythingIsWritten) {
    ProgramResult r = run({"regfiles", dir / "v1.zipdb"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("invalid vector<T> subscript"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("game/autoupdate.dat"));
}

}  // namespace
}  // namespace orn::test
