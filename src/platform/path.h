// Text encodings and path strings.
//
// Internal text is UTF-8. Paths handed to the operating system are
// `PathString`: UTF-16 on Windows, UTF-8 bytes on POSIX. Relative names from
// manifests and the database stay UTF-8 with '/' and are joined onto a
// PathString base with join_path. Conversions never throw: undecodable input
// becomes the text "#utf8_error".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_setup.h"

namespace orn {

#if defined(ZYT_WINDOWS)
using PathString = std::wstring;
using PathChar = wchar_t;
inline constexpr wchar_t kNativeSeparator = L'\\';
#else
using PathString = std::string;
using PathChar = char;
inline constexpr char kNativeSeparator = '/';
#endif

// Strict conversions between UTF-8 and UTF-16 (characters outside the BMP
// are carried as surrogate pairs). Invalid input gives "#utf8_error".
std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);

// Whether `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

// The one rule for relative file names that come from outside (manifests,
// the database, a release folder): why `name` is refused, or empty when it
// is fine. Refused: empty names, text that is not strict UTF-8, a leading
// '/', empty, "." or ".." segments, backslashes (a separator on Windows),
// colons (drive letters, alternate streams), NUL and other control
// characters (a NUL would shorten the OS path, a line break could forge log
// lines). A name that passes, joined onto a directory, stays inside it on
// every platform.
//
// Also refused, on every platform, so that one release installs the same
// files on Windows and elsewhere: the other characters Windows forbids
// (< > " | ? *), segments that end in a dot or a space (Windows drops them),
// and Windows device names as a segment or before its first dot, in any case
// ("CON", "nul.txt", "dir/com1.dll", COM and LPT with a digit 0-9 or a
// superscript 1-3).
std::string relative_name_problem(std::string_view name);
inline bool is_safe_relative_name(std::string_view name) {
    return relative_name_problem(name).empty();
}

// The names the updater keeps for itself in an installation's base folder.
// The code that owns each of these files or folders uses the constant here,
// so that reserved_name_problem cannot miss one.
namespace installation_names {
inline constexpr const char* kDatabase = "autoupdate.dat";  // SQLite adds "-journal" and the like
inline constexpr const char* kConfig = "autoupdate.cfg";
inline constexpr const char* kLog = "autoupdate_log.txt";
inline constexpr const char* kOldLog = "autoupdate_log_old.txt";
inline constexpr const char* kLocalSource = "zyt_local_source.txt";
inline constexpr const char* kTrustedKeys = "Config/trusted_keys.txt";
// Written first under these names, then renamed over the files above.
inline constexpr const char* kConfigNew = "_autoupdate.cfg.new";
inline constexpr const char* kTrustedKeysNew = "Config/trusted_keys.txt.new";
inline constexpr const char* kDownloads = "_downloads";
// Backup folders are this and three digits ("_backup.%03d").
inline constexpr const char* kBackupPrefix = "_backup.";
}  // namespace installation_names

// Why `name`, a safe relative name, is one the updater reserves in an
// installation, or empty when it is not: a file of a release installed there
// would replace the updater's database, configuration, logs or trusted keys,
// or land in its downloads or backup folders. Reserved: each name of
// installation_names (the database with SQLite's "-journal", "-wal" and
// "-shm" files), anything below one of them, and anything below or named
// "_backup." with exactly three digits. Compared with ASCII case folded, as
// CaseFoldedNames compares, since Windows would open the same file.
std::string reserved_name_problem(std::string_view name);

// The names of one list as a file system that ignores case sees them
// (Windows, and the zipdb's member lookup): two names clash when they, or
// folders on their way, are spelled differently but fold to the same text.
// A name and a folder of another name clash as well ("Data" and "data/x").
// Only ASCII letters are folded: a fuller folding would need the file
// system's own table, and release names are ASCII in practice. Names that
// are spelled the same never clash. Expects safe relative names.
class CaseFoldedNames {
  public:
    struct Clash {
        std::string earlier;        // the name recorded before
        std::string earlier_where;  // what it was recorded with
        // Both names spell their first `length` bytes differently: the whole
        // name or one of its folders.
        size_t length = 0;
    };

    // Records `name` (from `where`, e.g. a list's name) unless it clashes
    // with a name recorded before; then the first such name is returned and
    // nothing is recorded.
    std::optional<Clash> add(std::string_view name, std::string_view where = {});

    // "<name> and <earlier>", the earlier one's `where` when it is not
    // `where` (the caller names that), and the two spellings of the folder
    // when not the whole names clash.
    static std::string describe(std::string_view name, std::string_view where, const Clash& clash);

  private:
    // A list of a hundred thousand names is kept in a few large blocks, not
    // in a string or two of its own per name.
    std::string_view name_at(uint32_t i) const;
    const std::string& where_of(uint32_t i) const;

    std::string arena_;           // the names recorded, one after another
    std::vector<uint32_t> ends_;  // where name i ends in arena_
    // Names come list by list: one entry for each run of names with the same
    // `where`, from the run's first name on.
    struct Where {
        uint32_t first;
        std::string text;
    };
    std::vector<Where> wheres_;

    // Hash of a folded name or folder -> the first name spelling it, in one
    // open-addressed table: a node and a bucket per key would cost three
    // times the memory.
    class FirstByHash {
      public:
        static constexpr uint32_t kNone = UINT32_MAX;
        uint32_t find(uint64_t hash) const;
        // Records `index` for `hash` unless the hash is recorded already.
        bool try_emplace(uint64_t hash, uint32_t index);

      private:
        size_t slot_of(uint64_t hash) const;
        void grow();

        std::vector<uint64_t> hashes_;
        std::vector<uint32_t> indexes_;  // kNone: a free slot
        size_t count_ = 0;
        int shift_ = 0;  // 64 - log2 of the slots
    };
    FirstByHash first_;
};

// Whether `text` names a stored object: exactly 64 lowercase hex digits (a
// SHA-256 digest as the store and the manifests write it).
bool is_object_id(std::string_view text);

// `text` for a message or a log line: control bytes, DEL and bytes that are
// not part of valid UTF-8 as \xNN, so untrusted text can neither end a
// message early nor forge lines.
std::string printable(std::string_view text);

// UTF-8 to the native path encoding and back; "#utf8_error" on bad input.
PathString to_native(std::string_view utf8);
#if defined(ZYT_WINDOWS)
std::string to_utf8(std::wstring_view native);
#else
// On POSIX a native path is UTF-8 already; this only validates it.
std::string path_to_utf8(std::string_view native);
#endif

// The UTF-8 form of a native path, for messages and the database.
inline std::string path_utf8(const PathString& p) {
#if defined(ZYT_WINDOWS)
    return to_utf8(p);
#else
    return path_to_utf8(p);
#endif
}

// Appends `rel` to `dir`, inserting the native separator unless `dir` is
// empty, already ends with '/' or '\', or `rel` starts with '/'.
PathString join_path(const PathString& dir, const PathString& rel);
#if defined(ZYT_WINDOWS)
PathString join_path(const PathString& dir, std::string_view rel_utf8);
#endif

// Directory part including its trailing separator, or empty. One trailing
// separator of `p` is ignored. Both '/' and '\' count as separators.
PathString parent_path(const PathString& p);
#if defined(ZYT_WINDOWS)
std::string parent_path(const std::string& p);
#endif

// The text after the last separator, or the whole path when there is none.
PathString base_name(const PathString& p);

// Copy with every foreign separator replaced by the native one.
PathString native_separators(const PathString& p);

}  // namespace orn
