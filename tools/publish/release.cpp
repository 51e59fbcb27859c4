/*
 * Turns a release folder and its JSON metadata file into a Release in memory. read_release parses
 * the metadata, walks modules, parts and files, then compares the two results. Metadata and
 * cross-check errors throw at the first one found, while bad entries met in the walk gather in a
 * Problems list that is thrown once the name clashes have been added. Directory iteration has no
 * fixed order, so files, parts and modules are sorted, which keeps equal input giving equal
 * output.
 */
#include "release.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "config/json.h"
#include "names.h"
#include "platform/streams.h"

namespace orn::Publish {

namespace fs = std::filesystem;
using Updater::JsonNode;
using Updater::JsonType;

namespace {

// More than this many problems are summarised by a count.
constexpr size_t kMaxReported = 20;

// Adding a problem does not stop the scan, so code that adds one must skip the bad entry itself
// and call throw_if_any before its results are used.
class Problems {
  public:
    void add(std::string text) { list_.push_back(std::move(text)); }
    // With 25 problems the message lists 20 and ends in "... and 5 more"; with exactly 20 there is
    // no such tail.
    void throw_if_any(const std::string& heading) const {
        if (list_.empty()) return;
        std::string message = heading;
        for (size_t i = 0; i < list_.size() && i < kMaxReported; ++i) message += "\n  " + list_[i];
        if (list_.size() > kMaxReported) {
            message += "\n  ... and " + std::to_string(list_.size() - kMaxReported) + " more";
        }
        throw std::runtime_error(message);
    }

  private:
    std::vector<std::string> list_;
};

// UTF-8 of one directory entry's name; empty when it is not valid UTF-8.
std::string entry_name(const fs::path& p) {
    PathString native = p.filename().native();
    std::string utf8 = path_utf8(native);
    // A failed conversion yields the text "#utf8_error", which is also a possible file name.
    // Comparing with the native name tells the two apart, so a file really called that keeps its
    // name.
    return utf8 == "#utf8_error" && native != PathString(to_native("#utf8_error")) ? std::string()
                                                                                   : utf8;
}

// The prefix is cut off before the word check: "arch_x64" is judged by "x64". The empty name that
// entry_name gives for invalid UTF-8 matches nothing here and is refused.
bool is_part_name(const std::string& name) {
    if (name == "common") return true;
    for (const char* prefix : {"arch_", "lang_"}) {
        std::string_view p(prefix);
        if (name.rfind(p, 0) == 0 && is_safe_word(name.substr(p.size()))) return true;
    }
    return false;
}

// A path for a message: on POSIX any bytes, shown in printable form.
std::string shown_path(const PathString& p) {
#if defined(ZYT_WINDOWS)
    return path_utf8(p);
#else
    return printable(p);
#endif
}

// For messages only: unlike entry_name, it does not tell a failed conversion from a real name.
std::string display(const fs::path& p) {
    return path_utf8(p.native());
}

// Calls itself for each subfolder, adding to the same files list. The prefix is empty at the
// part's root and ends in "/" below it, so "zyt" inside "bin" becomes "bin/zyt".
void scan_part(const fs::path& dir, const std::string& prefix, std::vector<ReleaseFile>& files,
               Problems& problems) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::string name = entry_name(entry.path());
        std::string rel = prefix + name;
        // symlink_status looks at the link itself. Following it would make a link to a folder look
        // like a folder, and a link to a parent would send the walk round in circles.
        fs::file_status st = entry.symlink_status();
        // Name checks come before type checks, so a badly named folder is reported once and not
        // entered. The empty name goes first because rel would then hold just the prefix.
        if (name.empty()) {
            problems.add(display(entry.path()) + ": name is not valid UTF-8");
        } else if (std::string why = relative_name_problem(rel); !why.empty()) {
            problems.add("\"" + rel + "\" in " + display(dir) + ": " + why);
        } else if (std::string reserved = reserved_name_problem(rel); !reserved.empty()) {
            // Installed, it would overwrite the updater's own state.
            problems.add("\"" + rel + "\" in " + display(dir) + ": " + reserved);
        } else if (fs::is_symlink(st)) {
            problems.add(display(entry.path()) + ": symbolic links are not published");
        } else if (fs::is_directory(st)) {
            // Folders are not recorded themselves, so an empty one leaves no trace in the release.
            scan_part(entry.path(), rel + "/", files, problems);
        } else if (fs::is_regular_file(st)) {
            files.push_back(ReleaseFile{rel, entry.path().native(), {}});
        } else {
            problems.add(display(entry.path()) + ": not a regular file");
        }
    }
}

std::string required_string(JsonNode root, const char* key, const std::string& what) {
    JsonNode n = root.find(key, JsonType::string);
    if (n.text().empty()) {
        throw std::runtime_error(what + ": \"" + key + "\" must be a non-empty string");
    }
    return std::string(n.text());
}

}  // namespace

// Counts list entries without removing duplicates: two files with equal content count as two.
size_t Release::file_count() const {
    size_t n = 0;
    for (const Module& m : modules) {
        for (const ModulePart& p : m.parts) n += p.files.size();
    }
    return n;
}

ReleaseMetadata read_metadata(const PathString& file) {
    const std::string what = shown_path(file);
    Updater::JsonRoot tree;
    try {
        tree = Updater::parse_json(read_file_prefix(file, 1 << 20));
    } catch (const Updater::JsonError& e) {
        // Rethrown with the file's path in front, so syntax errors read like the other metadata
        // errors.
        throw std::runtime_error(what + ": " + e.what());
    }
    const JsonNode root = tree.get();
    if (!root.is(JsonType::object)) throw std::runtime_error(what + ": must be a JSON object");

    static const std::set<std::string> kKeys = {"version", "launch", "exclusive_modules",
                                                "changelog_url", "timestamp"};
    // Runs before the required keys are looked up, so a misspelt "lunch" is reported as an unknown
    // key and not as a missing "launch".
    for (auto [key, value] : root.members()) {
        if (!kKeys.count(std::string(key))) {
            throw std::runtime_error(what + ": unknown key \"" + std::string(key) + "\"");
        }
    }

    ReleaseMetadata meta;
    meta.version = required_string(root, "version", what);
    meta.launch = required_string(root, "launch", what);
    for (const char* key : {"changelog_url", "timestamp"}) {
        // Looked up without a type, so that a number under "timestamp" is refused instead of
        // passing for an absent key.
        JsonNode n = root.find(key);
        if (n && !n.is(JsonType::string)) {
            throw std::runtime_error(what + ": \"" + key + "\" must be a string");
        }
        (std::string_view(key) == "timestamp" ? meta.timestamp : meta.changelog_url) = n.text();
    }
    // printable keeps control characters out of the message: a version ending in a newline is
    // shown as 1.0\x0a.
    if (!is_release_version(meta.version)) {
        throw std::runtime_error(what + ": \"version\" " + printable(meta.version) +
                                 " must be 1 to 4 numbers 0-65535 separated by dots");
    }
    if (!meta.timestamp.empty() && !is_utc_timestamp(meta.timestamp)) {
        throw std::runtime_error(what + ": \"timestamp\" " + printable(meta.timestamp) +
                                 " must be a UTC time YYYY-MM-DDTHH:MM:SSZ");
    }
    if (!meta.changelog_url.empty() && !is_web_url(meta.changelog_url)) {
        throw std::runtime_error(what + ": \"changelog_url\" " + printable(meta.changelog_url) +
                                 " must be an http:// or https:// address");
    }
    // The same rule that scan_part applies to file names. A launch path that breaks it could not
    // match any scanned file later.
    if (std::string why = relative_name_problem(meta.launch); !why.empty()) {
        throw std::runtime_error(what + ": \"launch\" " + printable(meta.launch) + ": " + why);
    }

    // Checks the shape alone, since the modules are not known yet; check_release looks at the
    // names. An empty array or an empty group is accepted.
    if (JsonNode groups = root.find("exclusive_modules")) {
        const std::string bad =
            what + ": \"exclusive_modules\" must be an array of arrays of names";
        if (!groups.is(JsonType::array)) throw std::runtime_error(bad);
        for (JsonNode group : groups.items()) {
            if (!group.is(JsonType::array)) throw std::runtime_error(bad);
            std::vector<std::string> names;
            for (JsonNode n : group.items()) {
                if (!n.is(JsonType::string)) throw std::runtime_error(bad);
                names.emplace_back(n.text());
            }
            meta.exclusive_modules.push_back(std::move(names));
        }
    }
    return meta;
}

std::vector<Module> scan_release(const PathString& dir) {
    const fs::path root(dir);
    // A symbolic link given as the release folder is refused too, because the link is not
    // followed.
    if (!fs::is_directory(fs::symlink_status(root))) {
        throw std::runtime_error("Release folder not found: " + display(root));
    }
    Problems problems;
    std::vector<Module> modules;
    for (const fs::directory_entry& m : fs::directory_iterator(root)) {
        std::string module = entry_name(m.path());
        if (!fs::is_directory(m.symlink_status())) {
            problems.add(display(m.path()) + ": only module folders belong in a release");
            continue;
        }
        if (!is_safe_word(module)) {
            problems.add(display(m.path()) + ": module names use only A-Z a-z 0-9 _ . -");
            continue;
        }
        Module mod{module, {}};
        for (const fs::directory_entry& p : fs::directory_iterator(m.path())) {
            std::string part = entry_name(p.path());
            if (!fs::is_directory(p.symlink_status()) || !is_part_name(part)) {
                problems.add(display(p.path()) +
                             ": expected a part folder common, arch_<arch> or lang_<lang>");
                continue;
            }
            ModulePart mp{part, {}};
            scan_part(p.path(), "", mp.files, problems);
            // An empty part is dropped here, which keeps ModulePart::files non-empty. Problems
            // found inside it stay in the list.
            if (mp.files.empty()) continue;
            std::sort(mp.files.begin(), mp.files.end(),
                      [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
            mod.parts.push_back(std::move(mp));
        }
        // Plain name order would put "arch_x64" before "common". With the first test, lang_de,
        // common, arch_x64 become common, arch_x64, lang_de; when neither name or both are
        // "common", the names decide, which std::sort needs for a consistent order.
        std::sort(mod.parts.begin(), mod.parts.end(), [](const ModulePart& a, const ModulePart& b) {
            // "common" is read first by the updater; keep it first here too.
            if ((a.name == "common") != (b.name == "common")) return a.name == "common";
            return a.name < b.name;
        });
        // Added even when no part is left, so such a module counts as known to check_release.
        modules.push_back(std::move(mod));
    }
    // Sorted first, so that a clash names its two files in a fixed order.
    std::sort(modules.begin(), modules.end(),
              [](const Module& a, const Module& b) { return a.name < b.name; });
    // Across the whole release, not only the parts one installation combines:
    // a folder keeps one spelling however the modules are chosen.
    CaseFoldedNames names;
    for (const Module& m : modules) {
        for (const ModulePart& p : m.parts) {
            const std::string where = m.name + "/" + p.name;
            for (const ReleaseFile& f : p.files) {
                if (const auto clash = names.add(f.name, where)) {
                    problems.add("names differ only in case in " + where + ": " +
                                 CaseFoldedNames::describe(f.name, where, *clash));
                }
            }
        }
    }
    // Thrown after the clash pass so that both kinds of problem share one message, and before the
    // empty check so that a folder holding just stray files reports those files.
    problems.throw_if_any("Release " + display(root) + " can't be published:");
    if (modules.empty()) throw std::runtime_error("Release " + display(root) + " has no modules");
    return modules;
}

// Stops at the first failure. It needs the complete module list, so it runs after scan_release.
void check_release(const Release& release) {
    std::set<std::string> known;
    bool launch_found = false;
    for (const Module& m : release.modules) {
        known.insert(m.name);
        for (const ModulePart& p : m.parts) {
            // Names are relative to the part folder and compared exactly: "bin/zyt" matches
            // bin/zyt in any part of any module, but "Bin/zyt" does not match it.
            for (const ReleaseFile& f : p.files) launch_found |= f.name == release.metadata.launch;
        }
    }
    if (!launch_found) {
        throw std::runtime_error("The launch program " + release.metadata.launch +
                                 " is not a file of any module");
    }
    for (const auto& group : release.metadata.exclusive_modules) {
        // Fresh for each group, so a module may appear in several groups but not twice in one.
        std::set<std::string> seen;
        for (const std::string& name : group) {
            if (!known.count(name)) {
                throw std::runtime_error("Exclusive group names unknown module \"" + name + "\"");
            }
            if (!seen.insert(name).second) {
                throw std::runtime_error("Exclusive group names module \"" + name + "\" twice");
            }
        }
    }
}

// The metadata comes first because it is one small file: a mistake there shows before the folder
// is walked. The object of each file is still unset on return.
Release read_release(const PathString& dir, const PathString& metadata_file) {
    Release release;
    release.metadata = read_metadata(metadata_file);
    release.modules = scan_release(dir);
    check_release(release);
    return release;
}

}  // namespace orn::Publish
