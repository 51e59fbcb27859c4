/*
 * Drives the real publisher and updater programs against in-process servers and turns what they
 * leave behind into maps and strings that tests can compare. publish fills the first server's
 * store and copies it to the others, init_game points the installation at the first server's
 * catalogue, and run starts the updater on the game folder. Afterwards the state is read back from
 * disk, from the installed table and from the requests the servers recorded. Publishing and
 * replace_zipdb share one signing key, the one init_game makes the installation trust.
 */
#include "support/release_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "db/sqlite3.h"
#include "support/updater_run.h"

namespace orn::test {

namespace fs = std::filesystem;

// An id fetched once by GET and listed in two bulk requests comes out as 3, so a count above 1
// shows a repeated download.
std::map<std::string, int> Fetched::all() const {
    std::map<std::string, int> out;
    for (const auto& id : single) ++out[id];
    for (const auto& request : bulk)
        for (const auto& id : request) ++out[id];
    return out;
}

SigningKey make_signing_key(const TempDir& dir, const std::string& name) {
    SigningKey key{dir / name, ""};
    ProgramResult r = run_program({ZYT_PUBLISH_EXE, "keygen", "--out", key.secret_file});
    // EXPECT, not ASSERT, because ASSERT needs a function returning void; a failed keygen is
    // reported and the caller still gets a key.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The public key is the first line of the program's output; without a newline the whole output
    // is taken.
    key.public_hex = r.output.substr(0, r.output.find('\n'));
    return key;
}

const SigningKey& fixture_key() {
    // Static like the key, and declared before it: publish and replace_zipdb read the secret file
    // again later, so its folder must last as long as the key.
    static const TempDir dir;
    static const SigningKey key = make_signing_key(dir, "fixture.key");
    return key;
}

// The publishing and catalogue helpers use servers_[0], so at least one server is needed for them.
ReleaseFixture::ReleaseFixture(int servers) : game_(dir / "game") {
    fs::create_directories(game_);
    for (int i = 0; i < servers; ++i) servers_.push_back(std::make_unique<ServerFixture>());
}

void ReleaseFixture::publish(const std::string& version, const ReleaseFiles& files,
                             const PublishOptions& options) {
    const std::string release = "release-" + options.branch + "-" + version;
    // Publishing the same version on the same branch again starts from an empty folder; otherwise
    // files dropped from `files` would still be published.
    fs::remove_all(dir / release);
    fs::create_directories(dir / release);
    for (const auto& [name, content] : files) dir.write(release + "/" + name, content);
    // Lies beside the release folder, not in it, so that it is not taken for a release file. Its
    // values are pasted in unescaped: the version must need no JSON escaping and exclusive_json
    // must be valid JSON.
    const std::string meta = release + ".json";
    dir.write(meta, "{\"version\": \"" + version + "\", \"launch\": \"bin/game\", " +
                        "\"exclusive_modules\": " + options.exclusive_json + "}");

    std::vector<std::string> argv = {ZYT_PUBLISH_EXE, "--store",      servers_[0]->store().path(),
                                     "--branch",      options.branch, "--release",
                                     dir / release,   "--metadata",   dir / meta};
    for (const auto& s : servers_) {
        argv.push_back("--download-url");
        argv.push_back(s->download_base());
    }
    argv.push_back("--sign-key");
    argv.push_back(options.sign_key.empty() ? fixture_key().secret_file : options.sign_key);
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    ProgramResult r = run_program(argv);
    // ASSERT leaves only this function; the calling test goes on unless it checks for the failure
    // itself.
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Files already mirrored are overwritten, which a catalogue needs because it changes under the
    // same name. Nothing is deleted from the mirrors.
    for (size_t i = 1; i < servers_.size(); ++i) {
        fs::copy(servers_[0]->store().path(), servers_[i]->store().path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

void ReleaseFixture::init_game(const std::vector<std::string>& modules, const std::string& lang,
                               const std::string& branch) {
    ProgramResult r = run({"init", lang});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Reads the configuration after init has run and changes three fields, so that the other
    // settings init wrote are carried over into the rewritten file.
    InstallConfig c = config();
    c.modules = modules;
    c.branch = branch;
    c.update_url = catalogue_url();
    write_game("autoupdate.cfg", Updater::config_to_json(c));
    write_game("Config/trusted_keys.txt", fixture_key().public_hex + "\n");
}

std::vector<std::string> ReleaseFixture::argv(const std::vector<std::string>& args) const {
    return updater_argv(args);
}

ProgramOptions ReleaseFixture::options() const {
    return updater_options(dir, game_);
}

ProgramResult ReleaseFixture::run(const std::vector<std::string>& args, double timeout) {
    ProgramOptions o = options();
    o.timeout_seconds = timeout;
    if (!windows_updater()) return run_program(argv(args), o);
    // On Windows the applying copy starts through the shell's elevation, with
    // a console of its own: what it says reaches the test through the log.
    const std::string log = game_ + "/autoupdate_log.txt";
    // Taken before the run so that only this run's text is added: with 500 bytes before and 800
    // after, the last 300 go to the output. Reading in binary keeps the offset equal to the file
    // size.
    const size_t before = fs::exists(log) ? fs::file_size(log) : 0;
    ProgramResult r = run_program(argv(args), o);
    if (fs::exists(log)) {
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(before));
        r.output += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return r;
}

namespace {

// `top` is a name directly in the game folder. The rfind calls with position 0 are prefix tests,
// matching for example "_backup.000" and "autoupdate_log.txt".
bool is_updater_state(const std::string& top) {
    return top == "autoupdate.cfg" || top == "autoupdate.dat" || top == "Config" ||
           top == "_downloads" || top.rfind("_backup.", 0) == 0 ||
           top.rfind("autoupdate_log", 0) == 0;
}

// A missing root gives an empty map, the same as an empty folder. Folders themselves are not
// listed, so an empty one leaves no trace.
std::map<std::string, std::string> files_of(const fs::path& root, bool skip_state) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        // Only names at depth 0 count as state: "Config" at the top is skipped, "data/Config" is
        // not. The explicit iterator is there for depth() and disable_recursion_pending().
        if (skip_state && it.depth() == 0 && is_updater_state(rel)) {
            // Without this the walk would go into the skipped folder, whose files are at depth 1
            // and would pass the check above.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[rel] = read_file(it->path().string());
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> ReleaseFixture::game_files() const {
    return files_of(fs::path(game_), true);
}

std::map<std::string, std::string> ReleaseFixture::files_below(const std::string& folder) const {
    // Nothing is filtered here, since the folder asked for may itself be updater state. The names
    // are relative to that folder.
    return files_of(fs::path(game_) / folder, false);
}

std::map<std::string, std::string> ReleaseFixture::expected(const ReleaseFiles& files,
                                                            const std::vector<std::string>& modules,
                                                            const std::string& lang) {
    std::map<std::string, std::string> out;
    for (const auto& module : modules) {
        // The order decides which part wins, as later ones overwrite. With sample_release() and
        // "DE", text/hello.txt is first "hello" and then "hallo, Spieler". Between modules the
        // later one in `modules` wins likewise.
        for (const std::string& part : {std::string("common"), "arch_" + arch(), "lang_" + lang}) {
            const std::string prefix = module + "/" + part + "/";
            for (const auto& [name, content] : files)
                if (name.rfind(prefix, 0) == 0) out[name.substr(prefix.size())] = content;
        }
    }
    return out;
}

std::map<std::string, std::string> ReleaseFixture::installed_rows() const {
    Updater::SQLite3 db;
    db.open(path_utf8(game_ + "/autoupdate.dat"));
    Updater::SQLite3::Statement select(db, "SELECT filename, module, filehash FROM installed");
    std::map<std::string, std::string> out;
    while (select.step()) {
        // Successive column_text() calls give successive columns, so name and module are read in
        // statements of their own to fix the order.
        std::string name = select.column_text();
        std::string module = select.column_text();
        out[name] = module + " " + select.column_text();
    }
    return out;
}

InstallConfig ReleaseFixture::config() const {
    InstallConfig c;
    Updater::apply_config_json(c, read_game("autoupdate.cfg"));
    return c;
}

// A file replaced by a new one normally changes its inode, and one rewritten in place its time, so
// an equal pair suggests it was left alone. A file that cannot be queried gives {0, 0}, so two
// missing files compare equal.
std::pair<ino_t, int64_t> ReleaseFixture::identity(const std::string& rel) const {
    struct stat st {};
    if (stat((game_ + "/" + rel).c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

Fetched ReleaseFixture::fetched(int server) const {
    static const std::string kObjects = "/zyt/objects/";
    static const std::string kField = "object_id[]=";
    Fetched f;
    for (const auto& r : servers_[server]->requests()) {
        if (r.path.rfind("/zyt/versions/", 0) == 0) {
            // A signature request is recognised by its suffix and adds 0 to the count, so fetching
            // a catalogue and its signature counts as one.
            const bool signature = r.path.size() > 4 && r.path.substr(r.path.size() - 4) == ".sig";
            f.catalogue_requests += !signature;
        } else if (r.method == "GET" && r.path.rfind(kObjects, 0) == 0) {
            // The prefix has 13 characters and three more precede the id, which therefore starts
            // at offset 16. This gives the same form as the bulk ids, as all() needs to add them
            // up.
            f.single.push_back(r.path.substr(kObjects.size() + 3));
        } else if (r.method == "POST" && r.path == kObjects) {
            std::vector<std::string> ids;
            // Takes the 64 characters after each field name, in the order of the body. A request
            // without ids still adds an empty list, so bulk.size() is the number of requests.
            for (size_t at = r.body.find(kField); at != std::string::npos;
                 at = r.body.find(kField, at + 1))
                ids.push_back(r.body.substr(at + kField.size(), 64));
            f.bulk.push_back(ids);
        }
    }
    return f;
}

std::string ReleaseFixture::zipdb_id(const std::string& version, const std::string& branch) const {
    const std::string catalogue = servers_[0]->store().read("versions/" + branch);
    // The closing quote keeps "1.0" from matching "1.0.1". The search relies on JSON without
    // spaces and on database_id following version within the entry.
    const size_t entry = catalogue.find("\"version\":\"" + version + "\"");
    const std::string key = "\"database_id\":\"";
    const size_t at = catalogue.find(key, entry);
    if (entry == std::string::npos || at == std::string::npos)
        throw std::runtime_error("no zipdb of " + version + " in " + catalogue);
    return catalogue.substr(at + key.size(), 64);
}

void ReleaseFixture::replace_zipdb(const std::string& version, const Zipdb& zipdb,
                                   const std::string& branch) {
    const PathString file = dir / ("replaced-" + version + ".zipdb");
    zipdb.write(file);
    const std::string bytes = read_file(file);
    // The old id must be looked up before the catalogue changes, as it marks the place to edit.
    const std::string old_id = zipdb_id(version, branch);
    const std::string new_id = servers_[0]->put_object(bytes);
    const std::string rel = "versions/" + branch;
    std::string catalogue = servers_[0]->store().read(rel);
    const size_t at = catalogue.find(old_id);
    catalogue.replace(at, old_id.size(), new_id);
    const std::string size_key = "\"database_size\":";
    // Searching from the replaced id finds the size of the same entry, provided it follows the id.
    // Only the run of digits is exchanged, so the new size may have more or fewer of them.
    const size_t size_at = catalogue.find(size_key, at) + size_key.size();
    const size_t size_end = catalogue.find_first_not_of("0123456789", size_at);
    catalogue.replace(size_at, size_end - size_at, std::to_string(bytes.size()));
    servers_[0]->store().write(rel, catalogue);

    // The key file holds the libsodium secret key in hex.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    // Cut to exactly the key's hex digits, two per byte, because sodium_hex2bin is given no
    // characters to ignore and would fail on a trailing newline.
    const std::string hex =
        read_file(fixture_key().secret_file).substr(0, 2 * crypto_sign_SECRETKEYBYTES);
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    if (sodium_hex2bin(secret, sizeof secret, hex.data(), hex.size(), nullptr, nullptr, nullptr) !=
        0)
        throw std::runtime_error("unreadable key " + path_utf8(fixture_key().secret_file));
    unsigned char signature[crypto_sign_BYTES];
    // Signs the exact bytes stored above, so it has to come after both the id and the size are
    // replaced; any later edit would invalidate the signature.
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char*>(catalogue.data()), catalogue.size(),
                         secret);
    // Two hex digits per signature byte and one for the terminating zero that sodium_bin2hex
    // writes.
    char text[2 * crypto_sign_BYTES + 1];
    sodium_bin2hex(text, sizeof text, signature, sizeof signature);
    servers_[0]->store().write(rel + ".sig", std::string(text) + "\n");
}

void ReleaseFixture::forget_requests() {
    for (auto& s : servers_) s->server().clear_requests();
}

std::string ReleaseFixture::arch() {
    return windows_updater() ? "x86_64" : "linux_x86_64";
}

// Names a file that sample_release() has only in the other architecture's part, so it should be
// absent after an update.
std::string ReleaseFixture::other_arch_file() {
    return windows_updater() ? "lib/libgame.so" : "bin/game.exe";
}

ReleaseFiles sample_release() {
    // The "\x7f" literal ends before "ELF" because E is a hex digit and would be read as part of
    // the escape.
    ReleaseFiles files = {
        {"base/common/bin/game", "#!/bin/sh\necho game\n"},
        {"base/common/data/config.ini", "vsync=on\n"},
        {"base/common/data/keep.txt", "kept as it is"},
        {"base/common/data/drop.txt", "dropped later"},
        {"base/common/data/same1.txt", "same content"},
        {"base/common/data/same2.txt", "same content"},
        {"base/common/text/hello.txt", "hello"},
        {"base/lang_EN/text/hello.txt", "hello, player"},
        {"base/lang_DE/text/hello.txt", "hallo, Spieler"},
        {"base/lang_DE/text/de_only.txt", "nur deutsch"},
        {"base/arch_linux_x86_64/lib/libgame.so",
         "\x7f"
         "ELF for linux"},
        {"base/arch_x86_64/bin/game.exe", "MZ for windows"},
        {"hd/common/textures/world.pak", std::string(3000, 'H')},
        {"hd/common/textures/detail.pak", std::string(2000, 'D')},
        {"sd/common/textures/world.pak", std::string(1000, 'S')},
    };
    // Larger than the default bulk file limit (512000): fetched alone.
    std::string big;
    // The numbers grow with i ("0,7919,15838,"), so the content is the same in each run without
    // being one repeated block.
    for (int i = 0; big.size() < 600000; ++i) big += std::to_string(i * 7919) + ",";
    files["base/common/data/big.bin"] = big;
    // Sizes and letters differ per file, so no two share an object id: m1 is "map 1" and 150 times
    // 'b' (155 bytes), m12 is "map 12" and 1800 times 'm' (1806 bytes).
    for (int i = 1; i <= 12; ++i) {
        files["maps/common/maps/m" + std::to_string(i) + ".map"] =
            "map " + std::to_string(i) + std::string(i * 150, static_cast<char>('a' + i));
    }
    return files;
}

}  // namespace orn::test
