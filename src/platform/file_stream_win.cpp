// FileReader, FileWriter and read_file_prefix on Win32 handles.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/file_writer_faults.h"
#include "platform/long_path_win.h"
#include "platform/platform_setup.h"
#include "platform/streams.h"

namespace orn {

namespace {

// A single ReadFile/WriteFile moves at most this much; larger requests loop.
constexpr uint64_t kMaxIo = 1u << 30;

HANDLE as_handle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

intptr_t from_handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

// Others may read the file meanwhile, nobody may write, rename or delete it.
HANDLE open_for_reading(const PathString& path) {
    return ::CreateFileW(detail::long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Fills the whole request unless the file ends, so that callers can take a
// short count as the end of the data.
uint32_t read_filling(HANDLE h, void* buffer, uint32_t n, const PathString& path) {
    auto p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!::ReadFile(h, p + done, DWORD(std::min<uint64_t>(n - done, kMaxIo)), &got, nullptr)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
            throw FileReadError(path, int(err));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Reads an open handle it does not own.
class HandleReader : public Reader {
  public:
    HandleReader(HANDLE h, const PathString& path) : h_(h), path_(path) {}
    uint32_t read(void* buffer, uint32_t n) override { return read_filling(h_, buffer, n, path_); }

  private:
    HANDLE h_;
    const PathString& path_;
};

std::atomic<detail::FileCloseCall> g_close_call{nullptr};

// 0 or the error code of a close that lost data.
int close_handle(HANDLE h) {
    if (detail::FileCloseCall call = g_close_call.load())
        return call(reinterpret_cast<intptr_t>(h));
    return ::CloseHandle(h) ? 0 : int(::GetLastError());
}

}  // namespace

namespace detail {

void set_file_close_call(FileCloseCall call) {
    g_close_call.store(call);
}

}  // namespace detail

FileReader::FileReader(const PathString& path) : handle_(-1), path_(path) {
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS: it is
    // refused with "access denied".
    HANDLE h = open_for_reading(path);
    if (h == INVALID_HANDLE_VALUE) throw FileOpenError(path_, int(::GetLastError()));
    handle_ = from_handle(h);
}

FileReader::~FileReader() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

uint32_t FileReader::read(void* buffer, uint32_t n) {
    return read_filling(as_handle(handle_), buffer, n, path_);
}

std::string read_file_prefix(const PathString& path, uint64_t limit) {
    HANDLE h = open_for_reading(path);
    if (h == INVALID_HANDLE_VALUE) throw FileOpenError(path, int(::GetLastError()));
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};
    // Only a file on a disk is read: a device or a pipe could stream without end.
    if (::GetFileType(h) != FILE_TYPE_DISK)
        throw FileOpenError(path_utf8(path), ERROR_INVALID_PARAMETER, "Not a regular file");
    HandleReader reader(h, path);
    return read_all(reader, limit);
}

namespace {

// Undoes a writer's bytes in the file `mine` (closed by now), provided `path`
// still names it: removed, or cut back to `keep` bytes. While the writer held
// it nobody could rename or delete it; the identity check covers the moment
// since the close.
void discard_file(const PathString& path, const BY_HANDLE_FILE_INFORMATION& mine, bool remove,
                  uint64_t keep) {
    HANDLE h = ::CreateFileW(detail::long_path(path).c_str(),
                             (remove ? DELETE : GENERIC_WRITE) | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION named;
    if (::GetFileInformationByHandle(h, &named) &&
        named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
        named.nFileIndexHigh == mine.nFileIndexHigh && named.nFileIndexLow == mine.nFileIndexLow) {
        if (remove) {
            FILE_DISPOSITION_INFO info{};
            info.DeleteFile = TRUE;
            ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
        } else {
            LARGE_INTEGER at;
            at.QuadPart = LONGLONG(keep);
            if (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
        }
    }
    ::CloseHandle(h);
}

}  // namespace

FileWriter::FileWriter(const PathString& path, unsigned mode)
    : handle_(-1), path_(path), mode_(mode) {
    const DWORD disposition = (mode & append) ? OPEN_ALWAYS : CREATE_ALWAYS;
    const DWORD guard = (mode & no_link) ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE h = ::CreateFileW(detail::long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, disposition, FILE_ATTRIBUTE_NORMAL | guard, nullptr);
    const DWORD err = ::GetLastError();
    if (h == INVALID_HANDLE_VALUE) throw FileOpenError(path_, int(err));
    if (mode & no_link) {
        // The link itself was opened: refused, as is anything but a disk file.
        // Wine may open a link's target even so, but reports the link by name.
        BY_HANDLE_FILE_INFORMATION info;
        const DWORD named = ::GetFileAttributesW(detail::long_path(path).c_str());
        int code = 0;
        if (!::GetFileInformationByHandle(h, &info))
            code = int(::GetLastError());
        else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                 (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT)))
            code = ERROR_CANT_RESOLVE_FILENAME;
        else if (::GetFileType(h) != FILE_TYPE_DISK)
            code = ERROR_INVALID_PARAMETER;
        if (code != 0) {
            ::CloseHandle(h);
            throw FileOpenError(path_, code);
        }
    }
    // OPEN_ALWAYS reports an existing file with ERROR_ALREADY_EXISTS; only a
    // file this writer created may be removed when it is discarded.
    created_ = (mode & append) && err != ERROR_ALREADY_EXISTS;
    if (mode & append) {
        LARGE_INTEGER zero{}, end{};
        if (!::SetFilePointerEx(h, zero, &end, FILE_END)) {
            const int code = int(::GetLastError());
            ::CloseHandle(h);
            throw FileOpenError(path_, code);
        }
        initial_size_ = size_ = uint64_t(end.QuadPart);
    } else if (!::SetEndOfFile(h)) {
        const int code = int(::GetLastError());
        ::CloseHandle(h);
        throw FileOpenError(path_, code);
    }
    handle_ = from_handle(h);
}

FileWriter::FileWriter(intptr_t handle, PathString path)
    : handle_(handle), path_(std::move(path)), mode_(create) {}

FileWriter::~FileWriter() {
    if (handle_ == -1) return;
    HANDLE h = as_handle(handle_);
    BY_HANDLE_FILE_INFORMATION mine;
    const bool known = ::GetFileInformationByHandle(h, &mine);
    ::CloseHandle(h);
    if (known) discard_file(path_, mine, !(mode_ & append) || created_, initial_size_);
}

void FileWriter::write(const void* data, uint64_t n) {
    if (handle_ == -1) return;
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD put = 0;
        if (!::WriteFile(as_handle(handle_), p, DWORD(std::min(n, kMaxIo)), &put, nullptr))
            throw FileWriteError(path_, int(::GetLastError()));
        size_ += put;
        // No progress and no error: the disk is full.
        if (put == 0) throw FileWriteError(path_, ERROR_HANDLE_DISK_FULL);
        p += put;
        n -= put;
    }
}

bool FileWriter::close() {
    if (handle_ == -1) return false;
    HANDLE h = as_handle(handle_);
    handle_ = -1;
    BY_HANDLE_FILE_INFORMATION mine;
    const bool known = ::GetFileInformationByHandle(h, &mine);
    // A failing close can mean lost data (network file systems). The writer
    // then reports failure, so the file must not pass for complete: it is
    // discarded as an unclosed writer's is.
    if (const int code = close_handle(h)) {
        if (known) discard_file(path_, mine, !(mode_ & append) || created_, initial_size_);
        throw FileWriteError(path_, code);
    }
    return true;
}

}  // namespace orn
