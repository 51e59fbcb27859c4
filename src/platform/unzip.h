// Reading members of a zip archive (the zipdb, the previous updater's cache).
//
// An UnzipFile owns the open archive; an UnzipReader streams one member of it
// and borrows the UnzipFile, which must outlive the reader. At most one
// reader may exist per archive at a time (same thread); a second one is a
// programming error and throws std::logic_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/streams.h"

namespace orn {

class UnzipFile {
  public:
    UnzipFile() = default;
    ~UnzipFile();
    UnzipFile(const UnzipFile&) = delete;
    UnzipFile& operator=(const UnzipFile&) = delete;

    // FileOpenError (the archive path) when the file cannot be opened or is
    // not a zip archive; std::logic_error when already open.
    void open(const PathString& path);
    // Closes the archive if it is open. std::logic_error while a reader is
    // open on it.
    void close();
    bool is_open() const { return handle_ != nullptr; }
    // The names of every member, in the archive's order. FileReadError (the
    // archive path) when its directory cannot be walked; std::logic_error
    // when not open or while a reader uses it.
    std::vector<std::string> member_names();
    const PathString& path() const { return path_; }

  private:
    friend class UnzipReader;
    void* handle_ = nullptr;  // minizip's unzFile
    PathString path_;
    bool busy_ = false;
    int open_error_ = 0;  // errno of the failed open, for the message
};

class UnzipReader : public Reader {
  public:
    // `name` is the UTF-8 member name; `case_mode` is minizip's
    // case-sensitivity value (0: the platform's default).
    // std::logic_error when `file` is not open or already has a reader;
    // FileOpenError "<name>: (-1) File not found" for a missing member, or
    // with minizip's code when the member cannot be opened.
    UnzipReader(UnzipFile& file, const std::string& name, int case_mode = 0);
    // The code of the FileOpenError for a member the archive does not have;
    // any other code means the member exists but cannot be read.
    static constexpr int kNotFound = -1;
    ~UnzipReader() override;
    UnzipReader(const UnzipReader&) = delete;
    UnzipReader& operator=(const UnzipReader&) = delete;

    // FileReadError with minizip's code. The member's CRC is checked in the
    // call that delivers its last bytes ("CRC error", -105).
    uint32_t read(void* buffer, uint32_t n) override;

    // The inflated size the archive declares for the member. Untrusted: what
    // read() delivers is what counts.
    uint64_t declared_size() const { return declared_size_; }

  private:
    UnzipFile& file_;
    std::string name_;
    uint64_t declared_size_ = 0;
    bool finished_ = false;  // member closed and its CRC checked
};

// minizip's text for one of its result codes ("unzip error" when unknown).
std::string unzip_error_text(int code);

}  // namespace orn
