// InstallTree on Win32 paths. There is no openat: each folder on the way is
// opened by its path without following a reparse point, checked to be a real
// directory, and held open without FILE_SHARE_DELETE until the call ends, so
// nobody can rename or delete it (and put a junction at its name) between the
// check and the leaf operation, which then goes by the full path. Any reparse
// point counts as a link: its target or content is never looked at.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/install_tree_names.h"
#include "platform/long_path_win.h"
#include "platform/platform_setup.h"

namespace orn {

namespace {

// The codes of things in the way: a link (as for too many link levels), a
// file or device where a folder is needed, and anything at a new folder's
// name.
constexpr int kLinkInTheWay = ERROR_CANT_RESOLVE_FILENAME;
constexpr int kNotAFolder = ERROR_DIRECTORY;
constexpr int kExists = ERROR_ALREADY_EXISTS;

using detail::checked_name;
using detail::split;
using detail::two_paths;

bool missing(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool is_real_directory(DWORD a) {
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// kLinkInTheWay, kNotAFolder, or 0 for a real directory or nothing.
int not_a_folder(DWORD a) {
    if (a == INVALID_FILE_ATTRIBUTES || is_real_directory(a)) return 0;
    return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? kLinkInTheWay : kNotAFolder;
}

// Reads a file handle opened by open_read, and closes it.
class HandleReader : public Reader {
  public:
    HandleReader(HANDLE h, PathString path) : h_(h), path_(std::move(path)) {}
    ~HandleReader() override { ::CloseHandle(h_); }
    HandleReader(const HandleReader&) = delete;
    HandleReader& operator=(const HandleReader&) = delete;
    uint32_t read(void* buffer, uint32_t n) override {
        // Fill the whole request unless the file ends: a short count is the end.
        auto p = static_cast<char*>(buffer);
        uint32_t done = 0;
        while (done < n && !ended_) {
            DWORD got = 0;
            if (!::ReadFile(h_, p + done, n - done, &got, nullptr))
                throw FileReadError(path_, int(::GetLastError()));
            ended_ = got == 0;
            done += got;
        }
        return done;
    }

  private:
    HANDLE h_;
    PathString path_;
    bool ended_ = false;
};

}  // namespace

InTheWayError::InTheWayError(const std::string& context, int code, std::string prefix)
    : OSError(context, code), prefix_(std::move(prefix)) {}

struct InstallTree::Handles {
    PathString base_path;
};

// The folders from the base to one folder, each held open so that none of
// them can be renamed or deleted; or why they could not be.
struct InstallTree::Parent {
    std::vector<HANDLE> held;
    int error = 0;
    std::string blocked;  // the prefix in the way, when error says so
    PathString path;      // the folder's full path, for the leaf operations

    Parent() = default;
    Parent(Parent&& other) noexcept
        : held(std::move(other.held)),
          error(other.error),
          blocked(std::move(other.blocked)),
          path(std::move(other.path)) {
        other.held.clear();
    }
    Parent& operator=(Parent&&) = delete;
    ~Parent() {
        for (HANDLE h : held) ::CloseHandle(h);
    }
    bool ok() const { return error == 0; }
    // The full path of a leaf in this folder.
    PathString leaf(const std::string& name) const { return join_path(path, name); }
};

InstallTree::InstallTree(const PathString& base) : h_(std::make_unique<Handles>()) {
    h_->base_path = base;
}

InstallTree::~InstallTree() = default;

const PathString& InstallTree::base() const noexcept {
    return h_->base_path;
}

PathString InstallTree::path_of(std::string_view rel) const {
    return join_path(h_->base_path, native_separators(to_native(rel)));
}

InstallTree::Parent InstallTree::parent(std::string_view dir) const {
    ZYT_CHECK_SEQUENCE(owner_, "The installation tree");
    return fresh_parent(dir);
}

InstallTree::Parent InstallTree::fresh_parent(std::string_view dir) const {
    Parent p;
    p.path = h_->base_path;
    for (size_t begin = 0; begin < dir.size();) {
        const size_t end = std::min(dir.find('/', begin), dir.size());
        p.path = join_path(p.path, to_native(dir.substr(begin, end - begin)));
        // Without FILE_SHARE_DELETE: the folder keeps its name while held.
        HANDLE h =
            ::CreateFileW(detail::long_path(p.path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            p.error = int(::GetLastError());
            return p;
        }
        p.held.push_back(h);
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(h, &info)) {
            p.error = int(::GetLastError());
            return p;
        }
        // The name's own attributes as well: Wine opens the target of a link
        // even with FILE_FLAG_OPEN_REPARSE_POINT, but reports the link by name.
        const DWORD named = ::GetFileAttributesW(detail::long_path(p.path).c_str());
        if (named == INVALID_FILE_ATTRIBUTES) {
            p.error = int(::GetLastError());
            return p;
        }
        int code = not_a_folder(info.dwFileAttributes);
        if (code == 0) code = not_a_folder(named);
        if (code != 0) {
            p.error = code;
            p.blocked.assign(dir.substr(0, end));
            return p;
        }
        begin = end + 1;
    }
    return p;
}

bool InstallTree::stale(const Parent&, int) const {
    return false;  // nothing is kept between calls
}

void InstallTree::fail(const std::string& context, const Parent& p) const {
    if (!p.blocked.empty()) throw InTheWayError(context, p.error, p.blocked);
    throw OSError(context, p.error);
}

InstallTree::Entry InstallTree::stat(std::string_view rel) const {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    Entry entry;
    const Parent p = parent(dir);
    if (!p.ok()) {
        if (!p.blocked.empty()) {
            entry.kind = Kind::blocked;
            entry.blocked_at = p.blocked;
        }
        return entry;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The entry itself: a reparse point is not followed here.
    if (!::GetFileAttributesExW(detail::long_path(p.leaf(leaf)).c_str(), GetFileExInfoStandard,
                                &data))
        return entry;
    const DWORD a = data.dwFileAttributes;
    entry.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::link
                 : (a & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::directory
                 : (a & FILE_ATTRIBUTE_DEVICE)      ? Kind::other
                                                    : Kind::file;
    if (entry.kind == Kind::file)
        entry.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.filetime =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return entry;
}

std::string InstallTree::in_the_way(std::string_view rel_dir) const {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) return std::string();
    return parent(name).blocked;
}

std::unique_ptr<Reader> InstallTree::open_read(std::string_view rel) const {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const PathString path = path_of(name);
    const Parent p = parent(dir);
    if (!p.ok()) throw FileOpenError(path, p.error);
    // The link itself, if one is there: refused below. A directory does not
    // open without FILE_FLAG_BACKUP_SEMANTICS ("access denied").
    HANDLE h = ::CreateFileW(detail::long_path(p.leaf(leaf)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw FileOpenError(path, int(::GetLastError()));
    auto reader = std::make_unique<HandleReader>(h, path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) throw FileOpenError(path, int(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw FileOpenError(path, kLinkInTheWay);
    if (::GetFileType(h) != FILE_TYPE_DISK) throw FileOpenError(path, ERROR_INVALID_PARAMETER);
    return reader;
}

intptr_t InstallTree::create_handle(const std::string& name, const PathString& path) {
    const auto [dir, leaf] = split(name);
    // Each round removes what stands at the name; something put back there
    // at once, again and again, is given up on.
    for (int removed = 0;;) {
        {
            const Parent p = parent(dir);
            if (!p.ok()) throw FileOpenError(path, p.error);
            // CREATE_NEW: a link at the name is never followed, an existing
            // file (perhaps a hard link to one elsewhere) never truncated.
            HANDLE h = ::CreateFileW(detail::long_path(p.leaf(leaf)).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(h);
            const DWORD err = ::GetLastError();
            if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || removed++ == 3)
                throw FileOpenError(path, int(err));
        }
        try {
            remove_file(name);
        } catch (const OSError& e) {
            throw FileOpenError(path, e.code());
        }
    }
}

bool InstallTree::link_or_copy(std::string_view from, std::string_view to, uint64_t size,
                               uint64_t filetime) {
    const std::string from_name = checked_name(from, false);
    const std::string to_name = checked_name(to, false);
    const auto [from_dir, from_leaf] = split(from_name);
    const auto [to_dir, to_leaf] = split(to_name);
    const PathString source_path = path_of(from_name);
    const PathString target_path = path_of(to_name);
    const Parent source_dir = parent(from_dir);
    if (!source_dir.ok()) return false;
    const PathString source_full = detail::long_path(source_dir.leaf(from_leaf));
    // Without FILE_SHARE_DELETE nobody can rename or delete the file while
    // it is open, so its name links the very file checked here.
    HANDLE h = ::CreateFileW(source_full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (missing(err)) return false;
        throw FileOpenError(source_path, int(err));
    }
    HandleReader reader(h, source_path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info))
        throw FileOpenError(source_path, int(::GetLastError()));
    const DWORD named = ::GetFileAttributesW(source_full.c_str());
    const uint64_t found_size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const uint64_t found_time =
        (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) ||
        ::GetFileType(h) != FILE_TYPE_DISK || found_size != size || found_time != filetime)
        return false;
    for (int removed = 0;; ++removed) {
        {
            const Parent target_dir = parent(to_dir);
            if (!target_dir.ok())
                fail("Can't link " + path_utf8(source_path) + " to " + path_utf8(target_path),
                     target_dir);
            if (::CreateHardLinkW(detail::long_path(target_dir.leaf(to_leaf)).c_str(),
                                  source_full.c_str(), nullptr))
                return true;
            const DWORD err = ::GetLastError();
            // Anything but a name taken: no links here, so a copy.
            if ((err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) || removed == 3) break;
        }
        remove_file(to_name);
    }
    FileWriter copy(create_handle(to_name, target_path), target_path);
    std::vector<char> buffer(1 << 16);
    while (const uint32_t n = reader.read(buffer.data(), uint32_t(buffer.size())))
        copy.write(buffer.data(), n);
    copy.close();
    return true;
}

bool InstallTree::make_executable_if_program(std::string_view rel) {
    checked_name(rel, false);
    return false;  // Windows has no execute bit
}

void InstallTree::remove_file(std::string_view rel) {
    const std::string name = checked_name(rel, false);
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't delete " + path_utf8(path_of(name));
    const Parent p = parent(dir);
    if (!p.ok()) {
        if (missing(DWORD(p.error))) return;
        fail(context, p);
    }
    const PathString full = detail::long_path(p.leaf(leaf));
    const DWORD a = ::GetFileAttributesW(full.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (missing(err)) return;
        throw OSError(context, int(err));
    }
    // A link to a folder (a junction) is removed as a folder, which removes
    // the link and leaves its target alone; a real folder is refused.
    const bool folder_link = (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !folder_link) throw OSError(context, ERROR_ACCESS_DENIED);
    if (folder_link ? ::RemoveDirectoryW(full.c_str()) : ::DeleteFileW(full.c_str())) return;
    const DWORD err = ::GetLastError();
    if (missing(err)) return;
    throw OSError(context, int(err));
}

void InstallTree::remove_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) throw std::invalid_argument("The base directory is not removed here");
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't remove directory " + path_utf8(path_of(name));
    const Parent p = parent(dir);
    if (!p.ok()) fail(context, p);
    const PathString full = detail::long_path(p.leaf(leaf));
    const DWORD a = ::GetFileAttributesW(full.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) throw OSError(context, int(::GetLastError()));
    // A link is left alone, like a file.
    if (!is_real_directory(a)) throw OSError(context, kNotAFolder);
    if (!::RemoveDirectoryW(full.c_str())) throw OSError(context, int(::GetLastError()));
}

void InstallTree::make_dir(std::string_view rel_dir) {
    const std::string name = checked_name(rel_dir, true);
    if (name.empty()) return;
    const auto [dir, leaf] = split(name);
    const std::string context = "Can't create directory " + path_utf8(path_of(name));
    const Parent p = parent(dir);
    if (!p.ok()) fail(context, p);
    const PathString full = detail::long_path(p.leaf(leaf));
    if (::CreateDirectoryW(full.c_str(), nullptr)) return;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) throw OSError(context, int(err));
    if (!is_real_directory(::GetFileAttributesW(full.c_str())))
        throw InTheWayError(context, kExists, name);
}

void InstallTree::move(std::string_view from, std::string_view to) {
    const std::string from_name = checked_name(from, false);
    const std::string to_name = checked_name(to, false);
    const std::string context = two_paths(path_of(from_name), path_of(to_name));
    const auto [from_dir, from_leaf] = split(from_name);
    const auto [to_dir, to_leaf] = split(to_name);
    const Parent target = parent(to_dir);
    if (!target.ok()) fail(context, target);
    const Parent source = parent(from_dir);
    if (!source.ok()) fail(context, source);
    // No MOVEFILE_REPLACE_EXISTING: an existing target makes it fail. A link
    // is renamed as itself.
    if (!::MoveFileExW(detail::long_path(source.leaf(from_leaf)).c_str(),
                       detail::long_path(target.leaf(to_leaf)).c_str(), 0))
        throw OSError(context, int(::GetLastError()));
}

}  // namespace orn
