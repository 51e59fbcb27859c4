// Writing zip archives: the publisher's zipdbs and the archives of tests.
//
// A ZipWriter owns one archive being written. Members are added whole, in
// order, stored or deflated, each with the same fixed time stamp so equal
// input always yields byte-identical archives. finish() writes the central
// directory; an archive destroyed without finish() (a failure on the way) is
// closed with the members added so far, and the caller removes it. One
// thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace orn {

class ZipWriter {
  public:
    enum class Method { Stored, Deflated };

    // Creates or truncates `path`, given in the native encoding as it is (on
    // POSIX any bytes, valid UTF-8 or not). FileOpenError with the OS error
    // when the file cannot be created.
    explicit ZipWriter(const PathString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the member `name` (UTF-8, '/'-separated) holding `content`.
    // Deflated members use the best compression: archives are written once
    // and read many times. FileWriteError naming the member and the archive
    // with minizip's code; std::logic_error after finish().
    void add(std::string_view name, std::string_view content, Method method = Method::Deflated);

    // Writes the central directory and closes the file. FileWriteError when
    // that fails; std::logic_error when called twice.
    void finish();

    const PathString& path() const { return path_; }

  private:
    void* zip_ = nullptr;  // minizip's zipFile
    PathString path_;
    int open_error_ = 0;  // errno of the failed open, for the message
};

}  // namespace orn
