/*
 * Wraps minizip's writer: the constructor opens the archive, add writes one whole member, and
 * finish closes the file. A non-null zip_ means the archive is open; finish clears it, so later
 * calls of add or finish throw and the destructor has nothing left to close.
 */
#include "platform/zip_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/os_error.h"
#include "platform/zip_file_functions.h"

namespace orn {

namespace {

// The path as a message shows it: a POSIX name's bytes stay as they are.
std::string shown(const PathString& path) {
#if defined(ZYT_WINDOWS)
    return printable(path_utf8(path));
#else
    return printable(path);
#endif
}

}  // namespace

ZipWriter::ZipWriter(const PathString& path) : path_(path) {
    zlib_filefunc64_def funcs;
    detail::archive_file_functions(funcs, &open_error_);
    zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!zip_) {
        // open_error_ is still 0 when minizip fails for a reason other than the open; EIO keeps
        // the exception from carrying code 0.
        const int code = open_error_ != 0 ? open_error_ : EIO;
        throw FileOpenError(shown(path), code, os_error_text(code));
    }
}

ZipWriter::~ZipWriter() {
    if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

void ZipWriter::add(std::string_view name, std::string_view content, Method method) {
    if (!zip_) throw std::logic_error("ZipWriter::add after finish");
    auto zip = static_cast<zipFile>(zip_);
    zip_fileinfo info{};
    // One fixed time (the earliest a zip can hold) keeps archives identical
    // across runs.
    info.tmz_date.tm_year = 1980;
    // Months count from 0, so the zeroed tm_mon is January, but days count from 1.
    info.tmz_date.tm_mday = 1;
    const std::string member(name);
    const bool deflate = method == Method::Deflated;
    int rc = zipOpenNewFileInZip64(zip, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflate ? Z_DEFLATED : 0, deflate ? Z_BEST_COMPRESSION : 0,
                                   content.size() >= 0xffffffffu ? 1 : 0);
    const bool opened = rc == ZIP_OK;
    // minizip counts in unsigned int: large members go in pieces.
    for (size_t done = 0; rc == ZIP_OK && done < content.size();) {
        // A piece is at most 1 GiB: 2.5 GiB goes as 1, 1 and 0.5. Empty content skips the loop and
        // still makes a member.
        const auto n = static_cast<unsigned>(std::min<size_t>(content.size() - done, 1u << 30));
        rc = zipWriteInFileInZip(zip, content.data() + done, n);
        done += n;
    }
    // An opened member is closed even after a failed write; the write's code then wins in the
    // message.
    const int closed = opened ? zipCloseFileInZip(zip) : ZIP_OK;
    if (rc != ZIP_OK || closed != ZIP_OK) {
        throw FileWriteError(member + " in " + shown(path_), rc != ZIP_OK ? rc : closed,
                             "minizip error");
    }
}

void ZipWriter::finish() {
    if (!zip_) throw std::logic_error("ZipWriter::finish called twice");
    const int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
    // Cleared before the throw, or the destructor would close the same handle again.
    zip_ = nullptr;
    if (rc != ZIP_OK) throw FileWriteError(shown(path_), rc, "minizip error");
}

}  // namespace orn
