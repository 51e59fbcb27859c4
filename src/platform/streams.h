// Byte streams: every bulk transfer is a Reader pumped into a chain of
// Writers. A forwarding writer holds a non-owning reference to the next one;
// the caller owns every stage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/sha256.h"

namespace orn {

class Reader {
  public:
    virtual ~Reader() = default;
    // Fills up to n bytes; returns the count, 0 at the end. Throws on failure.
    virtual uint32_t read(void* buffer, uint32_t n) = 0;
};

class Writer {
  public:
    virtual ~Writer() = default;
    // Consumes exactly n bytes or throws.
    virtual void write(const void* data, uint64_t n) = 0;
    // Whether write(n) now would wait for another thread to make room. A
    // caller that can put the bytes off (a transfer that can be paused) asks
    // first and serves others meanwhile.
    virtual bool full(uint64_t n) {
        (void)n;
        return false;
    }
};

class NullWriter : public Writer {
  public:
    void write(const void*, uint64_t) override {}
};

// Other processes may read the file while it is open; on Windows nobody may
// write it (POSIX has no such share modes). A directory is refused (EISDIR).
class FileReader : public Reader {
  public:
    explicit FileReader(const PathString& path);  // FileOpenError
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    uint32_t read(void* buffer, uint32_t n) override;  // FileReadError

  private:
    intptr_t handle_;
    PathString path_;
};

// Keep-or-discard: the file survives only if close() was called before the
// writer is destroyed; otherwise the destructor deletes it. In append mode
// only this writer's bytes are discarded (bytes that were there before stay),
// and a path that by then names another file is left alone.
class FileWriter : public Writer {
  public:
    // `no_link` (with append): a symbolic link (reparse point) at the name,
    // or anything but a regular file, is refused with FileOpenError instead
    // of being written through; for files in folders others can write.
    enum Mode : unsigned { create = 0, append = 1, no_link = 2 };
    FileWriter(const PathString& path, unsigned mode);  // FileOpenError
    // Takes over `handle` (a descriptor, or a HANDLE on Windows): a file that
    // InstallTree::create_file has just made, empty, without following a
    // link. Nothing is opened by name; an unclosed writer discards it.
    FileWriter(intptr_t handle, PathString path);
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Ignored once closed. FileWriteError (a short write: the disk-full code).
    void write(const void* data, uint64_t n) override;
    // Closes and keeps the file; false if it was already closed. When the
    // close fails (FileWriteError) the file is discarded as by the
    // destructor: a writer that reported failure leaves no file behind.
    bool close();
    uint64_t size() const { return size_; }
    // The file's modification time (file_system.h's unit) as close() kept
    // it; 0 before that, and where the system may still change it after the
    // close.
    uint64_t filetime() const { return filetime_; }
    const PathString& path() const { return path_; }

  private:
    intptr_t handle_;
    PathString path_;
    uint64_t size_ = 0;
    uint64_t filetime_ = 0;
    unsigned mode_;
    // Append mode discards only its own bytes: the file is cut back to this
    // length, or removed when this writer created it.
    uint64_t initial_size_ = 0;
    bool created_ = false;
};

class GzipError : public std::runtime_error {
  public:
    // Message: name + ": (" + code + ") " + text (the stream's message, else
    // zlib's text for the code, else "unknown error").
    GzipError(const std::string& name, int code, const char* stream_msg);
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Inflates gzip data into `next`, or passes non-gzip data through unchanged
// (decided by the first two bytes). Only the first gzip member is decoded;
// bytes after it are ignored. A truncated stream is not an error here: it
// just yields less output, which the caller's size or hash check catches.
// A stream of fewer than two bytes stays held until finish().
class GunzipWriter : public Writer {
  public:
    explicit GunzipWriter(Writer& next);  // GzipError "inflateInit2"
    ~GunzipWriter() override;
    GunzipWriter(const GunzipWriter&) = delete;
    GunzipWriter& operator=(const GunzipWriter&) = delete;
    void write(const void* data, uint64_t n) override;  // GzipError "inflate"
    // Call once the whole stream is written: a plain body shorter than the
    // two bytes that tell gzip from plain (a 0- or 1-byte file) is passed on
    // now. Does nothing once the mode is decided. Throws what `next` throws.
    void finish();

  private:
    struct State;
    void inflate_chunk(const uint8_t* data, uint64_t n);

    Writer& next_;
    std::unique_ptr<State> state_;
};

// SHA-256 of everything written, forwarded unchanged to `next`. Uses the
// CPU's SHA extensions when present.
class Sha256Writer : public Writer {
  public:
    explicit Sha256Writer(Writer& next);
    void write(const void* data, uint64_t n) override;
    // Finishes the digest (once) and returns 64 lowercase hex characters.
    std::string hex_digest();
    uint64_t total() const { return total_; }

  private:
    Writer& next_;
    uint64_t total_ = 0;
    Sha256 hash_;
    bool finished_ = false;
    std::string digest_;
};

// The SHA-256 (64 lowercase hex characters) of what `reader` gives to its
// end, read in pieces of `buffer`'s size; nullopt when `stop` was found set
// between two pieces. What the reader throws propagates.
std::optional<std::string> sha256_of(Reader& reader, std::vector<uint8_t>& buffer,
                                     const std::atomic<bool>* stop = nullptr);

// At most `limit` bytes, read in chunks of up to 64 KiB.
std::string read_all(Reader& reader, uint64_t limit);
// At most `limit` bytes of a regular file. Anything else fails at once with
// FileOpenError, without waiting on it: a directory (EISDIR), a FIFO or a
// device ("<path>: (EINVAL) Not a regular file").
std::string read_file_prefix(const PathString& path, uint64_t limit);

}  // namespace orn
