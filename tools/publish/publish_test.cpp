// Publishes small releases into temporary stores and reads them back the way
// the updater and a static server would: objects by id, the zipdb through the
// unzip reader, the catalogue through the JSON layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "catalogue.h"
#include "command_line.h"
#include "config/json.h"
#include "names.h"
#include "object_store.h"
#include "platform/file_system.h"
#include "platform/streams.h"
#include "platform/unzip.h"
#include "publisher.h"
#include "server/bulk_limits.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orn::Publish {
namespace {

namespace fs = std::filesystem;
using orn::test::read_file;
using orn::test::TempDir;
using orn::test::write_file;
namespace json = orn::Updater;

class StringWriter : public Writer {
  public:
    void write(const void* data, uint64_t n) override {
        text.append(static_cast<const char*>(data), n);
    }
    std::string text;
};

// Also used on raw objects, whose bytes must come back unchanged; the tests unpack an object
// without asking first how it was stored.
std::string gunzip(const std::string& stored) {
    StringWriter out;
    GunzipWriter gz(out);
    gz.write(stored.data(), stored.size());
    gz.finish();
    return out.text;
}

// Callers pass different seeds to get contents that differ from each other, while a given seed
// yields the same bytes on each run and platform.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// The casts matter where char is signed: there the byte 0x8b reads as -117 and would never equal
// 139.
bool is_gzip(const std::string& s) {
    return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0x1f &&
           static_cast<unsigned char>(s[1]) == 0x8b;
}

// The release used by most tests: three modules, all three kinds of part.
const std::map<std::string, std::string>& release_files() {
    // Twelve files with eleven different contents, because both readme.txt files hold "Textures";
    // the object counts in the tests below rest on this. The library's content is split after
    // "\x7f" since a hex escape would otherwise swallow the E that follows.
    static const std::map<std::string, std::string> files = {
        {"core/common/bin/zyt", "#!/bin/sh\necho zyt\n"},
        {"core/common/abc.txt", "abc"},
        {"core/common/data/big.txt", std::string(20000, 'a')},
        {"core/common/data/noise.bin", random_bytes(4096, 1)},
        {"core/common/data/packed.gz", "\x1f\x8b" + random_bytes(100, 2)},
        {"core/common/empty.txt", ""},
        {"core/arch_linux_x86_64/lib/libzyt.so",
         "\x7f"
         "ELF fake library"},
        {"core/lang_EN/text/en.txt", "Hello"},
        {"hd/common/tex/a.dds", std::string(5000, 'h')},
        {"sd/common/tex/a.dds", std::string(500, 's')},
        {"hd/common/readme.txt", "Textures"},
        {"sd/common/readme.txt", "Textures"},
    };
    return files;
}

// Gives each test its own temporary folder with the release, its metadata and options ready to
// publish. A test changes files or options in place and publishes again to play a later release.
class PublishTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [name, content] : release_files()) tmp.write("release/" + name, content);
        write_metadata("1.0", "http://example.test/1.0");
        options.store = tmp / "store";
        options.branch = "release";
        options.release_dir = tmp / "release";
        options.metadata_file = tmp / "meta.json";
        options.download_urls = {"http://127.0.0.1:1/objects/"};
        // This limit and the next are read back from the catalogue in a later test. The limit on
        // request bytes stays unset there, to show that its key is then left out.
        options.max_file_size = 1000;
        options.max_request_files = 50;
    }

    // The arguments are pasted into the JSON text without escaping, so they must not contain
    // quotes or backslashes. Each call overwrites the metadata file that the options already point
    // to.
    void write_metadata(const std::string& version, const std::string& changelog,
                        const std::string& launch = "bin/zyt") {
        tmp.write("meta.json", R"({"version": ")" + version + R"(", "launch": ")" + launch +
                                   R"(", "exclusive_modules": [["hd", "sd"]], "changelog_url": ")" +
                                   changelog + R"(", "timestamp": "2026-01-02T03:04:05Z"})");
    }

    // Spells out the folder layout by hand instead of asking ObjectStore::object_path, so a change
    // of layout makes the tests fail.
    std::string object(const std::string& id) const {
        return read_file(tmp / ("store/objects/" + id.substr(0, 2) + "/" + id));
    }

    json::JsonRoot catalogue() const {
        return json::parse_json(read_file(tmp / "store/versions/release"));
    }

    // Every object file in the store with its last-write time.
    std::map<std::string, fs::file_time_type> object_times() const {
        // The file name alone serves as the key, as it is the full id and the folder above it
        // merely repeats its first two digits. The sorted map makes two snapshots comparable
        // whatever order the directory is walked in.
        std::map<std::string, fs::file_time_type> times;
        for (const auto& e : fs::recursive_directory_iterator(tmp / "store/objects")) {
            if (e.is_regular_file()) times[e.path().filename().string()] = e.last_write_time();
        }
        return times;
    }

    TempDir tmp;
    PublishOptions options;
};

TEST_F(PublishTest, ObjectsAreContentAddressedAndCompressedOnlyWhenSmaller) {
    PublishResult result = publish(options);
    EXPECT_EQ(result.files, release_files().size());

    // Independent of the hasher under test: the standard "abc" vector.
    EXPECT_EQ(object("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), "abc");
    // Goes through the whole release, so the small, repetitive, random and gzip-like contents are
    // all held to the same rules.
    for (const auto& [name, content] : release_files()) {
        SCOPED_TRACE(name);
        ObjectRef ref = hash_file(tmp / ("release/" + name));
        ASSERT_EQ(ref.size, content.size());
        std::string stored = object(ref.id);
        EXPECT_EQ(gunzip(stored), content);
        // Three outcomes are told apart: content under two bytes must be wrapped, other wrapped
        // content must have become smaller, and raw content needs no more than the comparison
        // above. Content with the magic is exempt from the size rule, because wrapping its random
        // bytes makes it larger.
        if (content.size() < 2) {
            // Too short to tell from a cut-off gzip stream: always wrapped.
            EXPECT_TRUE(is_gzip(stored));
        } else if (is_gzip(stored) && !is_gzip(content)) {
            EXPECT_LT(stored.size(), content.size());
        }
    }
    // 20000 equal letters shrink to a tiny stream, while the 4096 random bytes below do not shrink
    // and must be stored exactly as they are.
    EXPECT_TRUE(is_gzip(object(hash_file(tmp / "release/core/common/data/big.txt").id)));
    std::string noise = release_files().at("core/common/data/noise.bin");
    EXPECT_EQ(object(hash_file(tmp / "release/core/common/data/noise.bin").id), noise);
    // Raw content that starts like gzip must be wrapped, or readers would inflate it.
    std::string packed = object(hash_file(tmp / "release/core/common/data/packed.gz").id);
    // The loop has shown that this object unpacks to the file's content, so being different from
    // that content means it was wrapped.
    EXPECT_NE(packed, release_files().at("core/common/data/packed.gz"));
    // Same content in two modules is one object; the zipdb is one more.
    std::set<std::string> contents;
    // The set folds the two equal readme files into one entry: eleven contents, and with the zipdb
    // twelve objects.
    for (const auto& [name, content] : release_files()) contents.insert(content);
    EXPECT_EQ(object_times().size(), contents.size() + 1);
    EXPECT_EQ(result.stats.objects_new, contents.size() + 1);
    // Web servers read the store as another user.
    EXPECT_TRUE(path_exists(tmp / "store/.lock"));
    for (const auto& e : fs::recursive_directory_iterator(tmp / "store")) {
        // The lock file is neither an object nor a catalogue, so the rules for names and modes do
        // not apply to it.
        if (!e.is_regular_file() || e.path().filename() == ".lock") continue;
        // 7 is the length of "release", the branch name that the catalogue file bears; 64 is the
        // length of a SHA-256 in hex digits.
        EXPECT_EQ(e.path().filename().string().size(),
                  e.path().parent_path().filename() == "versions" ? 7u : 64u)
            << e.path();
        EXPECT_NE(e.status().permissions() & fs::perms::others_read, fs::perms::none) << e.path();
    }
}

TEST_F(PublishTest, ZipdbHoldsMetadataAndFileListsInTheReadersFormat) {
    PublishResult result = publish(options);
    std::string zip = gunzip(object(result.zipdb.id));
    // The size in the result is that of the zip itself, before the gzip wrapping of the object.
    EXPECT_EQ(zip.size(), result.zipdb.size);
    // The archive reader opens a path, so the inflated bytes have to go back to disk first.
    write_file(tmp / "zipdb.zip", zip);

    UnzipFile archive;
    archive.open(tmp / "zipdb.zip");
    auto member = [&](const std::string& name) {
        UnzipReader reader(archive, name);
        return read_all(reader, 1 << 20);
    };

    json::JsonRoot meta = json::parse_json(member("metadata.json"));
    EXPECT_EQ(json::json_string(json::json_child(meta.get(), "version")), "1.0");
    EXPECT_EQ(json::json_string(json::json_child(meta.get(), "launch")), "bin/zyt");
    // The metadata written by the fixture has no module list; the publisher adds it, and the names
    // match the top folders of the release.
    EXPECT_EQ(json::json_require_string_list(json::json_child(meta.get(), "modules")),
              (std::vector<std::string>{"core", "hd", "sd"}));
    // A list of groups, each itself a list of module names, hence the step to index 0 before
    // reading strings.
    json::JsonNode groups = json::json_child(meta.get(), "exclusive_modules");
    EXPECT_EQ(json::json_require_string_list(json::json_at(groups, 0)),
              (std::vector<std::string>{"hd", "sd"}));

    // Each part lists exactly its files as [name, sha256, size].
    struct Part {
        std::string member, folder;
    };
    for (const Part& p : {Part{"modules/core/common.json", "core/common/"},
                          Part{"modules/core/arch_linux_x86_64.json", "core/arch_linux_x86_64/"},
                          Part{"modules/core/lang_EN.json", "core/lang_EN/"},
                          Part{"modules/sd/common.json", "sd/common/"}}) {
        SCOPED_TRACE(p.member);
        // Both sides become maps keyed by the path within the part, so the order of entries in the
        // list does not matter.
        std::map<std::string, std::pair<std::string, uint64_t>> expected, listed;
        for (const auto& [name, content] : release_files()) {
            // Searching backwards from position 0 can match at the start only, which makes this a
            // prefix test.
            if (name.rfind(p.folder, 0) != 0) continue;
            ObjectRef ref = hash_file(tmp / ("release/" + name));
            // The folder ends in a slash, so "core/common/bin/zyt" becomes "bin/zyt", the form the
            // list uses.
            expected[name.substr(p.folder.size())] = {ref.id, content.size()};
        }
        json::JsonRoot list = json::parse_json(member(p.member));
        for (size_t i = 0; i < list.get().size(); ++i) {
            json::JsonNode e = json::json_at(list.get(), i);
            // Stops the test here on a malformed entry, before the lookups below reach for three
            // elements.
            ASSERT_EQ(e.size(), 3u);
            listed[json::json_string(json::json_at(e, 0))] = {
                json::json_string(json::json_at(e, 1)),
                json::json_require_uint64(json::json_at(e, 2))};
        }
        EXPECT_EQ(listed, expected);
    }
    // Parts a module does not have are absent, not empty.
    EXPECT_THROW(UnzipReader(archive, "modules/hd/lang_EN.json"), FileOpenError);
}

TEST_F(PublishTest, CatalogueListsTheVersionWithItsZipdb) {
    PublishResult result = publish(options);
    json::JsonRoot cat = catalogue();
    EXPECT_EQ(json::json_require_string_list(json::json_child(cat.get(), "download_url")),
              options.download_urls);
    json::JsonNode bulk = json::json_child(cat.get(), "bulk");
    EXPECT_EQ(json::json_require_uint64(json::json_child(bulk, "max_file_size")), 1000u);
    EXPECT_EQ(json::json_require_uint64(json::json_child(bulk, "max_request_files")), 50u);
    // An option that was not given must leave no key behind, not a zero that could be read as a
    // limit.
    EXPECT_FALSE(json::json_find(bulk, "max_request_bytes"));

    json::JsonNode v = json::json_at(json::json_child(cat.get(), "versions2"), 0);
    EXPECT_EQ(json::json_require_uint64(json::json_child(v, "format")), 2u);
    EXPECT_EQ(json::json_string(json::json_child(v, "version")), "1.0");
    EXPECT_EQ(json::json_string(json::json_child(v, "timestamp")), "2026-01-02T03:04:05Z");
    EXPECT_EQ(json::json_string(json::json_child(v, "changelog_url")), "http://example.test/1.0");
    std::string id = json::json_string(json::json_child(v, "database_id"));
    EXPECT_EQ(id, result.zipdb.id);
    // The size recorded is the inflated one, so the stored object has to be unpacked before
    // comparing.
    EXPECT_EQ(json::json_require_uint64(json::json_child(v, "database_size")),
              gunzip(object(id)).size());
}

TEST_F(PublishTest, RepublishingWritesNoObjectTwiceAndReplacesTheEntry) {
    PublishResult first = publish(options);
    EXPECT_EQ(first.stats.objects_reused, 1u);  // the shared texture content
    // Backdate every object: a rewrite would give it a fresh time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& e : fs::recursive_directory_iterator(tmp / "store/objects")) {
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    }
    // Taken after the backdating, so it holds the times as the file system really stored them,
    // including any rounding.
    auto before = object_times();

    // Changes the changelog link and nothing else. The link belongs to the catalogue and not to
    // the zipdb, so the archive must come out with the same bytes and the same id.
    write_metadata("1.0", "http://example.test/1.0-fixed");
    PublishResult second = publish(options);
    // Compares names and times together, so an added, removed or rewritten object would show.
    EXPECT_EQ(object_times(), before);
    EXPECT_EQ(second.stats.objects_new, 0u);
    EXPECT_EQ(second.stats.bytes_written, 0u);
    EXPECT_EQ(second.zipdb.id, first.zipdb.id);  // deterministic archive
    EXPECT_TRUE(second.catalogue.replaced);

    json::JsonRoot cat = catalogue();
    json::JsonNode versions = json::json_child(cat.get(), "versions2");
    // An assertion, because the next check indexes into the list and one entry is what proves that
    // the old one was replaced.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(json::json_string(json::json_child(json::json_at(versions, 0), "changelog_url")),
              "http://example.test/1.0-fixed");
}

TEST_F(PublishTest, NewVersionsAppendAndAnOldOneIsReplacedInPlace) {
    publish(options);
    tmp.write("release/core/lang_EN/text/en.txt", "Hello again");
    // An empty link is passed on purpose: further down, the entry for 1.1 must then have no
    // changelog_url key at all.
    write_metadata("1.1", "");
    PublishResult second = publish(options);
    EXPECT_EQ(second.stats.objects_new, 2u);  // the changed file and the new zipdb
    EXPECT_FALSE(second.catalogue.replaced);

    // Publishes 1.0 again after 1.1 exists. It must keep its place at index 0 and not move behind
    // the newer version.
    write_metadata("1.0", "http://example.test/1.0-again");
    publish(options);
    json::JsonRoot cat = catalogue();
    json::JsonNode versions = json::json_child(cat.get(), "versions2");
    ASSERT_EQ(versions.size(), 2u);
    json::JsonNode v0 = json::json_at(versions, 0), v1 = json::json_at(versions, 1);
    EXPECT_EQ(json::json_string(json::json_child(v0, "version")), "1.0");
    EXPECT_EQ(json::json_string(json::json_child(v0, "changelog_url")),
              "http://example.test/1.0-again");
    EXPECT_EQ(json::json_string(json::json_child(v1, "version")), "1.1");
    EXPECT_FALSE(json::json_find(v1, "changelog_url"));
    // The download servers of the first publication stay when none are given.
    options.download_urls.clear();
    // A third version published without any download URL, which works because the catalogue
    // already has one from before.
    write_metadata("1.2", "");
    publish(options);
    EXPECT_EQ(json::json_require_string_list(json::json_child(catalogue().get(), "download_url")),
              (std::vector<std::string>{"http://127.0.0.1:1/objects/"}));
}

TEST_F(PublishTest, UpdaterEntryPerArchitecture) {
    tmp.write("updater_linux",
              "\x7f"
              "ELF updater 1");
    // Content that differs from the Linux build, so the two architectures get different ids and a
    // mix-up would be noticed.
    tmp.write("updater_win", "MZ updater 1");
    options.updater_file = tmp / "updater_linux";
    options.updater_arch = "linux_x86_64";
    options.updater_version = "1.0.0.1";
    // Two runs, one for each architecture, with the same updater version: the second must add its
    // entry beside the first instead of replacing it.
    publish(options);
    options.updater_file = tmp / "updater_win";
    options.updater_arch = "x86_64";
    publish(options);

    json::JsonRoot cat = catalogue();
    json::JsonNode updater = json::json_child(cat.get(), "updater");
    EXPECT_EQ(json::json_string(json::json_child(updater, "version")), "1.0.0.1");
    for (const char* arch : {"linux_x86_64", "x86_64"}) {
        SCOPED_TRACE(arch);
        json::JsonNode entry = json::json_child(updater, arch);
        // An entry is a pair of object id and uncompressed size.
        std::string id = json::json_string(json::json_at(entry, 0));
        std::string content = gunzip(object(id));
        EXPECT_EQ(json::json_require_uint64(json::json_at(entry, 1)), content.size());
        EXPECT_EQ(
            id,
            hash_file(tmp / (std::string(arch) == "x86_64" ? "updater_win" : "updater_linux")).id);
    }

    // A newer build for one architecture retires the other one's older entry.
    options.updater_version = "1.0.0.2";
    PublishResult r = publish(options);
    EXPECT_EQ(r.catalogue.dropped_updaters, std::vector<std::string>{"linux_x86_64"});
    // The updater node came from the root replaced here, so it is looked up again in the new one
    // before it is used.
    cat = catalogue();
    updater = json::json_child(cat.get(), "updater");
    EXPECT_FALSE(json::json_find(updater, "linux_x86_64"));
    EXPECT_TRUE(json::json_find(updater, "x86_64"));
}

// Names that could land outside an installation, or that Windows would take
// for something else or for another file, never reach the store.
TEST_F(PublishTest, DangerousReleaseNamesAreRefusedBeforeAnythingIsWritten) {
    // An empty `file` adds nothing to the good release, so that the launch path is the sole thing
    // wrong; `message` is a fragment the error text must contain.
    struct Case {
        std::string file, launch, message;
    };
    // Each row breaks one rule. The last two show that names are compared across folders: Data in
    // core/lang_EN clashes with data in core/common, and Tex in module sd with tex in module hd.
    const Case cases[] = {
        {"core/common/dir\\..\\evil.dll", "bin/zyt", "backslash"},
        {"core/common/C:evil.dll", "bin/zyt", "colon"},
        {"core/common/bad\nname", "bin/zyt", "control character"},
        {"core/common/bad\xff.txt", "bin/zyt", "UTF-8"},
        {"", "../outside.exe", "relative path segment"},
        {"", "/usr/bin/zyt", "absolute"},
        {"", "bin//zyt", "empty path segment"},
        {"core/common/data/con.txt", "bin/zyt", "\"data/con.txt\" in "},
        {"core/common/data/Com1", "bin/zyt", "reserved device name"},
        {"core/common/readme.", "bin/zyt", "ends in a dot or a space"},
        {"core/common/what?.txt", "bin/zyt", "contains '?'"},
        {"", "bin/nul.exe", "reserved device name"},
        {"core/lang_EN/Data/big.txt", "bin/zyt",
         "names differ only in case in core/lang_EN: Data/big.txt and data/big.txt in "
         "core/common"},
        {"sd/common/Tex/b.dds", "bin/zyt",
         "names differ only in case in sd/common: Tex/b.dds and tex/a.dds in hd/common (Tex and "
         "tex)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " / " + c.launch);
        // A folder for each case, so the store found missing at the end is the one this case would
        // have created.
        TempDir t;
        for (const auto& [name, content] : release_files()) t.write("release/" + name, content);
        if (!c.file.empty()) t.write("release/" + c.file, "x");
        t.write("meta.json", R"({"version": "1.0", "launch": ")" + c.launch + R"("})");
        // Starts from the fixture's valid options and moves only the three paths, so the refusal
        // comes from the names and not from a missing setting.
        PublishOptions o = options;
        o.store = t / "store";
        o.release_dir = t / "release";
        o.metadata_file = t / "meta.json";
        try {
            publish(o);
            ADD_FAILURE() << "published";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refusal must come before the store folder is even created, not just before the first
        // object.
        EXPECT_FALSE(path_exists(t / "store"));
    }
}

// A release file installed over the updater's own state would break every
// later run (a database that is not one) or let the release choose the keys
// the installation trusts: refused in any case, with nothing written.
TEST_F(PublishTest, ReservedNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string part, file;
        std::string refused;  // the file or the folder the message names
        std::string why;
    };
    // Some rows write the reserved name in another letter case and must be refused all the same.
    // For a reserved folder the message names the folder, "_downloads", and not the file x.bin
    // inside it.
    const Case cases[] = {
        {"core/common", "autoupdate.dat", "autoupdate.dat",
         "reserved for the updater's database (autoupdate.dat)"},
        {"core/lang_EN", "AutoUpdate.DAT-wal", "AutoUpdate.DAT-wal",
         "reserved for a file of the updater's database (autoupdate.dat-wal)"},
        {"hd/common", "Config/Trusted_Keys.txt", "Config/Trusted_Keys.txt",
         "reserved for the installation's trusted keys (Config/trusted_keys.txt)"},
        {"core/common", "_downloads/x.bin", "_downloads",
         "reserved for the updater's downloads folder (_downloads)"},
        {"sd/common", "_Backup.007/tex/a.dds", "_Backup.007",
         "reserved for the updater's backups (_Backup.007)"},
        {"core/common", "autoupdate.cfg", "autoupdate.cfg",
         "reserved for the updater's configuration (autoupdate.cfg)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part + "/" + c.file);
        TempDir t;
        for (const auto& [name, content] : release_files()) t.write("release/" + name, content);
        t.write("release/" + c.part + "/" + c.file, "x");
        t.write("meta.json", R"({"version": "1.0", "launch": "bin/zyt"})");
        PublishOptions o = options;
        o.store = t / "store";
        o.release_dir = t / "release";
        o.metadata_file = t / "meta.json";
        try {
            publish(o);
            ADD_FAILURE() << "published";
        } catch (const std::runtime_error& e) {
            const std::string up = parent_path(c.refused);  // "Config/" or empty
            // The message gives the directory that holds the refused name.
            // "Config/Trusted_Keys.txt" in hd/common has the parent "Config/", which without its
            // slash makes the folder "hd/common/Config"; "autoupdate.dat" has no parent and stays
            // with "core/common".
            const std::string folder =
                c.part + (up.empty() ? "" : "/" + up.substr(0, up.size() - 1));
            const std::string expected =
                "\"" + c.refused + "\" in " + path_utf8(t / ("release/" + folder)) + ": " + c.why;
            // Looks for the whole sentence with name, folder and reason, so a refusal for another
            // reason does not pass.
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos)
                << e.what() << "\nexpected: " << expected;
        }
        EXPECT_FALSE(path_exists(t / "store"));
    }
}

// The executable as the build pipeline runs it.
TEST_F(PublishTest, CommandLineExitCodesAndSummary) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string output;
    };
    // A store apart from the fixture's, so the counts printed by the program start from nothing.
    const std::string store = tmp / "cli-store", release = tmp / "release",
                      meta = tmp / "meta.json";
    // A complete and valid command line; the failing cases below add one wrong thing to it.
    const std::vector<std::string> full = {
        "--store", store,        "--branch", "release",        "--release",
        release,   "--metadata", meta,       "--download-url", "http://127.0.0.1:1/o/"};
    // Extras go at the end, so an option may appear twice. The row with missing.json expects the
    // later --metadata to count.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = full;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The rows run in order on one store. The first full run puts 12 files and the zipdb, 13
    // objects, one of them reused for the shared readme; the second finds all 13 in place. The 12
    // new ones also show that the failing rows before it stored none of them.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: zyt_publish"},
        {{}, 1, "Usage: zyt_publish"},
        {{"--bogus", "x"}, 1, "Unknown option: --bogus"},
        {{"--store"}, 1, "--store needs a value"},
        {with({"--level", "12"}), 1, "Compression level"},
        {with({"--download-url", "http://no-slash"}), 1,
         "must start with http:// or https:// and end with /"},
        {with({"--updater", meta}), 1, "--updater-arch"},
        {with({"--metadata", tmp / "missing.json"}), 1, "missing.json"},
        {full, 0, "Published 1.0 to release: 12 files, 13 objects (12 new, 1 reused)"},
        {full, 0, "(replaced): 12 files, 13 objects (0 new, 13 reused), 0 bytes written"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ZYT_PUBLISH_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        orn::test::ProgramResult r = orn::test::run_program(argv);
        // Shows what the program printed whenever one of the two checks below fails.
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.output.find(c.output), std::string::npos);
    }
}

TEST(PublishCommandLine, BulkRequestFilesStayWithinTheServersLimits) {
    // The limits are taken from the server's constant, so the test follows when it changes: the
    // constant itself passes and one more is refused. Zero is refused as well, since a request
    // must be able to name a file.
    const struct {
        std::string value;
        bool accepted;
    } cases[] = {
        {"1", true},
        {"256", true},
        {std::to_string(Server::kBulkMaxIds), true},
        {std::to_string(Server::kBulkMaxIds + 1), false},
        {"1000000", false},
        {"0", false},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args = {"--bulk-max-request-files", c.value};
        if (c.accepted) {
            EXPECT_EQ(parse_command_line(args).options.max_request_files, std::stoull(c.value));
            continue;
        }
        try {
            parse_command_line(args);
            ADD_FAILURE() << c.value << " accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("--bulk-max-request-files"), std::string::npos) << message;
            // The message must state the limit, not just the option, and it must do so for 0 as
            // well as for values that are too large.
            EXPECT_NE(message.find(std::to_string(Server::kBulkMaxIds)), std::string::npos)
                << message;
        }
    }
}

TEST(FourPartVersion, OnlyFourNumbersOfSixteenBits) {
    EXPECT_TRUE(is_four_part_version("1.0.0.1"));
    EXPECT_TRUE(is_four_part_version("65535.0.0.65535"));
    // Covers too few and too many parts, 65536 as the first number beyond sixteen bits, a letter,
    // an empty part, an empty text and a trailing space.
    for (const char* bad :
         {"1.0.0", "1.0.0.1.2", "1.0.0.65536", "1.0.0.x", "1..0.0", "", "1.0.0.1 "}) {
        EXPECT_FALSE(is_four_part_version(bad)) << bad;
    }
}

TEST(Catalogue, KeepsWhatItDoesNotManageAndStaysReadable) {
    // The older entry carries keys the publisher does not write itself, "motd" and "requirements",
    // and gives download_url as a single string instead of a list.
    const std::string previous = R"({"download_url": "http://a/", "motd": {"text": "hi"},
        "versions2": [{"version": "0.9", "timestamp": "t", "database_id": "x",
                       "database_size": 1, "requirements": {"arch": "x86_64"}}]})";
    CatalogueChange change;
    change.version = VersionRecord{"1.0", "t", ObjectRef{std::string(64, 'a'), 5}, ""};
    // The previous text goes in by pointer, so a null pointer can stand for a store without a
    // catalogue, as in the last check.
    CatalogueResult r = update_catalogue(&previous, change);
    json::JsonRoot cat = json::parse_json(r.text);
    // Reads the same whether the single string was kept or turned into a list of one.
    EXPECT_EQ(json::json_require_string_list(json::json_child(cat.get(), "download_url")),
              std::vector<std::string>{"http://a/"});
    EXPECT_TRUE(json::json_find(cat.get(), "motd"));
    // The old version keeps index 0, as the new one is appended after it.
    json::JsonNode old = json::json_at(json::json_child(cat.get(), "versions2"), 0);
    EXPECT_TRUE(json::json_find(json::json_child(old, "requirements"), "arch"));

    change.max_versions = 1;
    // Two versions against a limit of one: one entry is dropped and one is left.
    r = update_catalogue(&previous, change);
    EXPECT_EQ(r.pruned, 1u);
    EXPECT_EQ(r.versions, 1u);

    // The updater reads only the first 64 KiB of a catalogue.
    change.max_versions = 0;
    // 70000 characters exceed 65536 by themselves, so the update must fail instead of producing a
    // catalogue that would be cut off when read.
    change.version->changelog_url = "http://x/" + std::string(70000, 'c');
    EXPECT_THROW(update_catalogue(&previous, change), std::runtime_error);

    const std::string damaged = "{\"download_url\": [";
    // Without this the oversized link would still cause a throw, and the next two checks would
    // pass for the wrong reason.
    change.version->changelog_url.clear();
    // A catalogue that cannot be parsed must stop the update; starting afresh would lose the
    // versions it listed.
    EXPECT_THROW(update_catalogue(&damaged, change), std::runtime_error);
    EXPECT_THROW(update_catalogue(nullptr, change), std::runtime_error);  // no download URL
}

}  // namespace
}  // namespace orn::Publish
