// Writes zipdbs (and other small zip archives) for tests, in exactly the
// format the updater reads: "metadata.json" plus one file list per module
// part, "modules/<module>/<part>.json".
//
//   test::Zipdb z;
//   z.version = "1.0";
//   z.launch = "bin/game";
//   z.exclusive_groups = {{"hd", "sd"}};
//   z.module("core").part("common").add("bin/game", "ab12...", 10);
//   z.module("core").part("lang_EN").add_content("text/en.txt", "hello");
//   z.write(dir / "v1.zipdb");
//
// Malformed archives for error tests: `raw` members are written verbatim and
// replace a generated member of the same name; `omit_metadata` leaves
// "metadata.json" out. Everything throws std::runtime_error on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace orn::test {

// One file of a part. `time` becomes the optional fourth value of the entry.
struct ZipdbFile {
    std::string name;
    std::string hash;
    int64_t size = 0;
    std::optional<int64_t> time;
};

struct ZipdbPart {
    std::string name;  // "common", "arch_<arch>", "lang_<lang>"
    std::vector<ZipdbFile> files;

    ZipdbPart& add(const std::string& file, const std::string& hash, int64_t size) {
        files.push_back({file, hash, size, std::nullopt});
        return *this;
    }
    // Lists a file whose size and hash are those of `content`.
    ZipdbPart& add_content(const std::string& file, const std::string& content);
};

struct ZipdbModule {
    std::string name;
    std::vector<ZipdbPart> parts;  // written in this order

    // The part called `name`, appended when missing.
    ZipdbPart& part(const std::string& name);
};

struct Zipdb {
    std::string version;
    std::string launch;
    // Written as "exclusive_modules" only when not empty.
    std::vector<std::vector<std::string>> exclusive_groups;
    // Every module is listed in "modules" and its parts are written. Names in
    // `extra_modules` are listed in "modules" too, with no parts.
    std::vector<ZipdbModule> modules;
    std::vector<std::string> extra_modules;
    // Verbatim members, written last; a name also generated replaces it.
    std::vector<std::pair<std::string, std::string>> raw;
    bool omit_metadata = false;

    // The module called `name`, appended when missing.
    ZipdbModule& module(const std::string& name);
    // Adds or replaces a verbatim member.
    Zipdb& set_raw(const std::string& member, const std::string& content);

    std::string metadata_json() const;
    // Writes the archive to `path` (created or replaced).
    void write(const PathString& path) const;
};

// The JSON text of one file list, as the updater reads it.
std::string file_list_json(const std::vector<ZipdbFile>& files);

// Writes a zip archive holding `members` (name, content) in order.
void write_zip(const PathString& path,
               const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace orn::test
