// What a version's file lists (the "modules/..." members of its zipdb) may
// hold, checked once when the zipdb is opened, before the installation is
// touched: no name the updater reserves (reserved_name_problem), no list that
// inflates past a size cap, no more entries in all of them than a count cap.
// A signed catalogue may still name a hostile or broken zipdb; these keep it
// from replacing the updater's own files or from holding a run for minutes
// and gigabytes before it fails.
//
// The caps are about twenty times the largest real release (some 100,000
// files, about 13 MB of JSON), so no release meets them; at the caps a run
// still fails within a minute or two and a few hundred MB (a million entries
// were measured at 34 s and 84 MB), instead of reading on for as long as a
// hostile zipdb inflates.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/streams.h"
#include "platform/unzip.h"

namespace orn::Updater {

// The most bytes one list may inflate to.
inline constexpr uint64_t kMaxFileListBytes = uint64_t(256) << 20;
// The most entries all lists of one version may hold together.
inline constexpr uint64_t kMaxVersionEntries = 2'000'000;

struct FileListLimits {
    uint64_t list_bytes = kMaxFileListBytes;
    uint64_t entries = kMaxVersionEntries;
};

// A list refused for what it holds, not for its shape.
class FileListRefused : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A list's bytes, refused (FileListRefused naming `source` and the cap) when
// they would be more than `limit`: at once when `declared` says so, else as
// soon as one byte past the cap has been read. Owns `inner`.
class CappedListReader : public Reader {
  public:
    CappedListReader(std::unique_ptr<Reader> inner, std::string source, uint64_t declared,
                     uint64_t limit);
    uint32_t read(void* buffer, uint32_t n) override;

  private:
    [[noreturn]] void refuse() const;

    std::unique_ptr<Reader> inner_;
    std::string source_;
    uint64_t limit_;
    uint64_t read_ = 0;
};

// Opens member `member` of `zipdb` behind the size cap; as UnzipReader.
std::unique_ptr<Reader> open_file_list(UnzipFile& zipdb, const std::string& member,
                                       const FileListLimits& limits);

// FileListRefused "invalid file name in <source>: <name> is reserved for
// ..." when the updater reserves `name`.
void refuse_reserved_name(const std::string& name, const std::string& source);

// Reads every "modules/" member of the open `zipdb` and throws
// FileListRefused for a reserved name, a list past limits.list_bytes or more
// than limits.entries entries in all. A list that is not one (bad JSON, an
// unsafe name, an unreadable member) is left where it stops: the reading of
// the parts an installation uses reports that where it matters
// (TargetManifest::read_part).
void screen_file_lists(UnzipFile& zipdb, const FileListLimits& limits);

}  // namespace orn::Updater
