// File operations inside one installation that never pass through a symbolic
// link (a junction or other reparse point on Windows).
//
// The updater deletes, backs up and moves files in a folder that users (and
// other programs) can write. A link planted there must never make it act on
// something outside: every relative name is resolved one component at a time
// from the base directory, each folder opened relative to its real parent
// without following links, and the last component is acted on relative to
// that real parent. A link, file or anything else standing where a folder is
// needed is "in the way": reported or refused, never descended into; a link
// as the last component is stat'ed, removed or moved as the link itself.
//
// Relative names are UTF-8 with '/' separators. Callers have checked them
// already; this class refuses names with an empty, "." or ".." component (or
// a NUL) anyway, with std::invalid_argument. Operations on directories
// accept one trailing '/' as parent_path produces it.
//
// The base directory itself is trusted and may be reached through links. It
// is opened at construction and, while it cannot be opened, again on each
// call. The folders of recent calls stay open with every folder above them
// (callers go file by file in folder order, so the next folder reuses its
// parents, also when they alternate between the downloads folder and the
// installation); those of a directory this object removes or moves are
// dropped, and a name that is not found through one of them, in a folder no
// longer at its name, is looked up again from the base, so a folder removed
// from the disk and replaced (by a link, say) is not used. A folder renamed
// by someone else while open is still the same real folder: reaching its
// entries reaches nothing that was not inside. (That is POSIX. Windows
// keeps nothing between calls: each call opens the folders on the way by
// path without following a reparse point and holds them, without delete
// sharing, until it is done, so none can be swapped for a junction meanwhile.)
//
// Failures throw OSError (FileOpenError / FileReadError for reading) whose
// context names the full path(s); InTheWayError when a component that had to
// be a real directory is not one. Queries (stat, in_the_way) never throw for
// file problems. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/sequence_checker.h"
#include "platform/streams.h"

namespace orn {

// A component that had to be a real directory is a link, a file or something
// else. prefix() is its relative name (no trailing '/'): the thing to back up
// before trying again. The code is ELOOP for a link, ENOTDIR or EEXIST for
// others (Windows: its own codes).
class InTheWayError : public OSError {
  public:
    InTheWayError(const std::string& context, int code, std::string prefix);
    const std::string& prefix() const noexcept { return prefix_; }

  private:
    std::string prefix_;
};

class InstallTree {
  public:
    enum class Kind {
        absent,     // nothing there (or it cannot be queried)
        file,       // a regular file
        directory,  // a real directory
        link,       // a symbolic link (the link itself; its target is never looked at)
        other,      // a device, FIFO, socket
        blocked,    // a component on the way is not a real directory: see blocked_at
    };
    struct Entry {
        Kind kind = Kind::absent;
        uint64_t size = 0;       // bytes, for a file
        uint64_t filetime = 0;   // last write, FILETIME ticks (files, directories, links)
        std::string blocked_at;  // blocked: the relative prefix of the component in the way
    };

    // Never throws.
    explicit InstallTree(const PathString& base);
    ~InstallTree();
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;

    const PathString& base() const noexcept;
    // base() joined with `rel`: the path used in messages and logs.
    PathString path_of(std::string_view rel) const;

    // The leaf, not followed.
    Entry stat(std::string_view rel) const;
    // For a directory to create or descend into: the relative prefix of the
    // first component that exists and is not a real directory, else empty
    // (missing levels are not in the way). "" is the base itself.
    std::string in_the_way(std::string_view rel_dir) const;

    // A regular file opened for reading, never through a link: FileOpenError
    // with the full path (ELOOP for a link, EISDIR for a directory, EINVAL for
    // anything else that is not a regular file). The reader throws
    // FileReadError and does not depend on this object.
    std::unique_ptr<Reader> open_read(std::string_view rel) const;

    // A new, empty regular file at `rel` for writing. Whatever stands at the
    // name first (an old file, a link, anything but a directory) is removed
    // as itself and the file is made exclusively, so no link is ever written
    // through; the folder must exist. FileOpenError with the full path (a
    // directory there: EISDIR; the folder blocked: its code).
    std::unique_ptr<FileWriter> create_file(std::string_view rel);
    // Puts at `to` (made as by create_file) the content of the regular file
    // `from`, provided that file, opened without following a link, has
    // `size` bytes and the last-write time `filetime`: a hard link to the
    // very file opened, or where the file system has none, a copy read from
    // it. False when `from` is missing, not a regular file or has another
    // size or time (nothing is made then). OSError for other failures; a
    // partial copy is removed.
    bool link_or_copy(std::string_view from, std::string_view to, uint64_t size, uint64_t filetime);
    // When the regular file `rel` starts like a program (executable_bits.h),
    // adds the execute bits, on the file opened without following a link,
    // and returns true. OSError "Can't open <path>" (ELOOP for a link) or
    // "Can't change mode of <path>"; false on Windows.
    bool make_executable_if_program(std::string_view rel);

    // Removes a file or a link (never the link's target). Missing: fine, also
    // when its folder is missing. A directory: OSError EISDIR.
    // OSError "Can't delete <path>".
    void remove_file(std::string_view rel);
    // Removes an empty real directory; a link there is left alone (ENOTDIR).
    // OSError "Can't remove directory <path>".
    void remove_dir(std::string_view rel_dir);
    // Creates one level; an existing real directory is fine. Anything else
    // there: InTheWayError EEXIST naming rel_dir.
    // OSError "Can't create directory <path>".
    void make_dir(std::string_view rel_dir);
    // Creates every missing level, outermost first; "" does nothing. Stops at
    // the first level that is in the way with InTheWayError naming it, so the
    // caller can back it up and call again.
    void make_dirs(std::string_view rel_dir);
    // Renames within the tree, never replacing anything at `to`; the leaf
    // moves as it is (a link as a link, a directory with its content). The
    // folder of `to` must exist. OSError "Can't move <from path> to <to path>".
    void move(std::string_view from, std::string_view to);

  private:
    struct Parent;
    struct Handles;

    // The real folder `dir` (validated, no trailing '/'), from the cache when
    // it is still there.
    Parent parent(std::string_view dir) const;
    // parent() without the cache.
    Parent fresh_parent(std::string_view dir) const;
    // Whether `error` from an operation in `p` may come from a cached folder
    // removed since; then the cache is dropped for a second try.
    bool stale(const Parent& p, int error) const;
    // A new file at the checked name `name`, made as create_file says; the
    // open descriptor (HANDLE on Windows). FileOpenError naming `path`.
    intptr_t create_handle(const std::string& name, const PathString& path);
    // Errors for a parent that could not be opened.
    [[noreturn]] void fail(const std::string& context, const Parent& p) const;

    // A tree belongs to the engine's thread, or to the sequence of tasks it
    // was made for.
    SequenceChecker owner_;
    std::unique_ptr<Handles> h_;
};

#if defined(ZYT_POSIX)
namespace detail {
// move's way where the kernel or file system has no RENAME_NOREPLACE: hard
// link and unlink (atomic refusal of an existing target), or for directories
// and link-less file systems a check followed by a rename. Names are relative
// to the two directory descriptors; links are not followed. Returns 0 or the
// errno of the failure.
int move_at_by_link(int from_dir, const char* from, int to_dir, const char* to);
}  // namespace detail
#endif

}  // namespace orn
