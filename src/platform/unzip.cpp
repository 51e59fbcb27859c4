/*
 * Lists and streams the members of a zip archive through minizip. An UnzipFile holds one minizip
 * handle and an UnzipReader works on that handle's current member, so busy_ marks the archive as
 * taken from the end of the reader's constructor until its destructor. The order is open, then
 * listings or one reader after another, then close. A reader closes its member as soon as the data
 * ends, and minizip's error codes become exceptions with text from unzip_error_text.
 */
#include "platform/unzip.h"

#include <minizip/unzip.h>

#include <stdexcept>

#include "platform/zip_file_functions.h"

namespace orn {

std::string unzip_error_text(int code) {
    switch (code) {
        case UNZ_OK:
            return "OK";
        case UNZ_END_OF_LIST_OF_FILE:
            return "End of list file";
        case UNZ_PARAMERROR:
            return "Invalid parameter";
        case UNZ_BADZIPFILE:
            return "Bad ZIP file";
        case UNZ_INTERNALERROR:
            return "Internal error";
        case UNZ_CRCERROR:
            return "CRC error";
        // zlib's own codes, such as -3, and the general -1 end up here too.
        default:
            return "unzip error";
    }
}

UnzipFile::~UnzipFile() {
    if (handle_) unzClose(static_cast<unzFile>(handle_));
}

void UnzipFile::open(const PathString& path) {
    if (handle_) throw std::logic_error("UnzipFile is already openeded");
    zlib_filefunc64_def funcs;
    // A code left by an earlier failed open would make a file that is not a zip look like a system
    // error below.
    open_error_ = 0;
    detail::archive_file_functions(funcs, &open_error_);
    unzFile handle = unzOpen2_64(path.c_str(), &funcs);
    if (!handle) {
        // The file opened but its directory could not be read: not a zip.
        if (open_error_ == 0) {
            throw FileOpenError(path_utf8(path), UNZ_BADZIPFILE, unzip_error_text(UNZ_BADZIPFILE));
        }
        throw FileOpenError(path, open_error_);
    }
    // Set only on success, so a failed open leaves the object closed and open() can be tried
    // again.
    handle_ = handle;
    path_ = path;
}

void UnzipFile::close() {
    if (busy_) throw std::logic_error("UnzipFile can't be closed while an UnzipReader uses it");
    if (handle_) {
        unzClose(static_cast<unzFile>(handle_));
        handle_ = nullptr;
    }
}

std::vector<std::string> UnzipFile::member_names() {
    if (!handle_) throw std::logic_error("UnzipFile should be opened prior to listing its members");
    if (busy_)
        throw std::logic_error("UnzipFile can't list its members while an UnzipReader uses it");
    auto handle = static_cast<unzFile>(handle_);
    std::vector<std::string> names;
    int r = unzGoToFirstFile(handle);
    while (r == UNZ_OK) {
        unz_file_info64 info{};
        // Asked twice: here for the length of the name, then for its bytes. The buffer has exactly
        // that length, so minizip adds no terminator.
        r = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (r != UNZ_OK) break;
        std::string name(info.size_filename, '\0');
        r = unzGetCurrentFileInfo64(handle, nullptr, name.data(), uLong(name.size()), nullptr, 0,
                                    nullptr, 0);
        if (r != UNZ_OK) break;
        names.push_back(std::move(name));
        r = unzGoToNextFile(handle);
    }
    // Running off the end of the list is the normal way out; on any other code the names gathered
    // so far are dropped.
    if (r != UNZ_END_OF_LIST_OF_FILE) throw FileReadError(path_utf8(path_), r, unzip_error_text(r));
    return names;
}

UnzipReader::UnzipReader(UnzipFile& file, const std::string& name, int case_mode)
    : file_(file), name_(name) {
    if (!file.handle_) {
        throw std::logic_error("UnzipFile should be opened prior to using UnzipReader");
    }
    if (file.busy_) throw std::logic_error("only one UnzipReader can use UnzipFile at a time");
    auto handle = static_cast<unzFile>(file.handle_);
    if (unzLocateFile(handle, name.c_str(), case_mode) != UNZ_OK) {
        throw FileOpenError(name, kNotFound, "File not found");
    }
    unz_file_info64 info{};
    if (int r = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        r != UNZ_OK) {
        throw FileOpenError(name, r, unzip_error_text(r));
    }
    declared_size_ = info.uncompressed_size;
    if (int r = unzOpenCurrentFile(handle); r != UNZ_OK) {
        throw FileOpenError(name, r, unzip_error_text(r));
    }
    // Comes last because no destructor runs when a constructor throws: set earlier, a failed
    // attempt would leave the archive busy.
    file.busy_ = true;
}

UnzipReader::~UnzipReader() {
    // The result is dropped: minizip compares the CRC only for a member read to its end.
    if (!finished_) unzCloseCurrentFile(static_cast<unzFile>(file_.handle_));
    file_.busy_ = false;
}

uint32_t UnzipReader::read(void* buffer, uint32_t n) {
    if (finished_) return 0;
    auto handle = static_cast<unzFile>(file_.handle_);
    // minizip counts in unsigned int; keep each call within its int result.
    const unsigned want = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n;
    int r = unzReadCurrentFile(handle, buffer, want);
    if (r < 0) throw FileReadError(name_, r, unzip_error_text(r));
    // minizip checks the CRC only when the member is closed. Doing it as soon
    // as the data ends keeps damaged content from passing as good, also for
    // callers that stop at a short read.
    if (unsigned(r) < want || unzeof(handle) == 1) {
        // Set before the close, so that after a CRC error the destructor does not close the member
        // again and a further read returns 0.
        finished_ = true;
        if (int c = unzCloseCurrentFile(handle); c != UNZ_OK) {
            throw FileReadError(name_, c, unzip_error_text(c));
        }
    }
    return uint32_t(r);
}

}  // namespace orn
