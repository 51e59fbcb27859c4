// Objects fetched with one request each: every file is an object on the
// download servers, named by the SHA-256 of its content (64 lowercase hex
// digits) and served plain or gzip-compressed. A file counts only when its
// size and hash are right; anything else is deleted and the next server is
// asked. The download stage fetches several objects at once (TransferPool),
// each hashed and written as it arrives.
//
// Engine thread only. Holds references to the engine's concerns, which must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "catalogue/download_sources.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "download/downloads_folder.h"
#include "net/http_client.h"
#include "net/transfer_pool.h"
#include "platform/path.h"
#include "platform/streams.h"
#include "platform/threaded_writer.h"

namespace orn::Updater {

// The sink of one object: decompresses (or passes plain bytes through),
// hashes and writes to `path` in one pass. The expected size is known before
// the first byte arrives, so output beyond it (a decompression bomb) stops
// the unpacking at once: write throws TooLarge, and from then on drops
// everything and finish() answers false. The file is kept only when finish()
// answered true; otherwise destroying the unpacker deletes it.
//
// Objects of kThreadedFrom bytes and more are unpacked on the worker pool
// (ThreadedWriter), so receiving goes on while earlier bytes are inflated,
// hashed and written; a gzip stream gets a second stage for hashing and
// writing, fed by the first stage's tasks, so inflating does not wait for
// them either. A
// failure there (TooLarge, GzipError, FileError) is thrown by the next
// write() or by finish(); destroying the unpacker stops the workers before
// the file is deleted. Smaller objects are unpacked inside write(). The
// owner's calls come from one thread.
class ObjectUnpacker : public Writer {
  public:
    class TooLarge : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    static constexpr uint64_t kThreadedFrom = 1u << 20;

    // Writes into `file`, a file just made (DownloadsFolder::create_staged).
    // GzipError.
    ObjectUnpacker(std::unique_ptr<FileWriter> file, std::string hash, uint64_t size);
    // Creates or truncates `path`, a file outside the installation:
    // FileOpenError, or GzipError.
    ObjectUnpacker(const PathString& path, std::string hash, uint64_t size);
    ~ObjectUnpacker() override;
    // GzipError for a corrupt stream, FileError from the disk, TooLarge.
    void write(const void* data, uint64_t n) override;
    // Large objects: while the worker that unpacks them is behind.
    bool full(uint64_t n) override;
    // Ends the stream; true when exactly `size` bytes with the expected hash
    // were written. The file is then closed and kept. False for a corrupt
    // stream noticed only now. FileError when a write or the close fails
    // (the file is discarded then).
    bool finish();
    bool too_large() const { return too_large_; }
    // Once finish() answered false: what was wrong ("size 100 bytes,
    // expected 120", "hash mismatch", the gzip error).
    const std::string& failure() const { return failure_; }
    // Only while no worker writes: for objects unpacked inline, or once
    // finish() has returned.
    uint64_t size_written() const { return file_->size(); }
    // Once finish() returned true: the kept file's time, 0 when unknown.
    uint64_t filetime() const { return file_->filetime(); }

  private:
    // Counts the unpacked bytes on their way to the hasher.
    class Limit : public Writer {
      public:
        Limit(Writer& next, uint64_t size) : next_(&next), size_(size) {}
        void write(const void* data, uint64_t n) override;
        // Before the first write only.
        void set_next(Writer& next) { next_ = &next; }

      private:
        Writer* next_;
        uint64_t size_;
        uint64_t seen_ = 0;
    };

    std::unique_ptr<FileWriter> file_;
    Sha256Writer hasher_;
    // Gzip'd large objects only: hashes and writes what the first worker
    // inflated. Stopped after that worker, before the stages it feeds.
    std::unique_ptr<ThreadedWriter> hash_worker_;
    Limit limit_;
    GunzipWriter gunzip_;
    // Large objects only; destroyed first, so the worker has stopped before
    // the stages it feeds go.
    std::unique_ptr<ThreadedWriter> worker_;
    std::string hash_;
    uint64_t size_;
    bool too_large_ = false;
    bool started_ = false;
    std::string failure_;
};

class ObjectDownloader {
  public:
    // `sources` gives the (shuffled) download servers, read at each call.
    ObjectDownloader(Controller& controller, HttpClient& http, const DownloadSources& sources,
                     InstallDb& db, DownloadsFolder& folder);
    ~ObjectDownloader();

    // Objects normal_download() fetches at once (TransferPool::kDefaultLimit
    // unless changed; 1 fetches them one after another). Not during a call.
    void set_connections(size_t n);

    // One GET of server + hash[0..2] + "/" + hash into `path`. True when the
    // object arrived with `size` bytes and the hash; otherwise false and no
    // file is left. A hash that is not an object id is refused before any
    // URL is built (false). `reason`, when given, says why on false.
    // FileError and UserCancelled propagate.
    bool download_object(const std::string& server, const std::string& hash, const PathString& path,
                         uint64_t size, std::string* reason = nullptr);
    // Tries the download servers in order until one delivers. runtime_error:
    // the last status text with its URL when no server is known, "Servers
    // are unable to complete your request. Please, try again later." followed
    // by each server and its reason when all fail, "Invalid object id ..."
    // for a hash that is not one.
    void download_from_any_server(const std::string& hash, const PathString& path, uint64_t size);
    // Stages every file of to_download it can, several at once, started
    // smallest first; each file starts at the server that delivered last
    // and moves to the next server when one fails. One file that no server
    // delivers is left out; after a second no more files are started, the
    // transfers under way finish, and the call ends with runtime_error
    // "Server overload.". A cancel or a FileError stops every transfer at
    // once and deletes their partial files. Rows recorded so far stay
    // committed whatever ends the call.
    void normal_download();

  private:
    class Batch;

    // Whether a finished transfer delivered the object: `status`, its text
    // and what the sink threw as the HTTP layer reports them; `reason` says
    // why not. TooLarge is a failure of this server; any other exception is
    // rethrown.
    bool delivered(int status, const std::string& status_text, std::exception_ptr error,
                   ObjectUnpacker& unpacker, const std::string& hash, std::string& reason);

    Controller& controller_;
    HttpClient& http_;
    const DownloadSources& sources_;
    InstallDb& db_;
    DownloadsFolder& folder_;
    // Kept across calls, so its connections stay open.
    std::unique_ptr<TransferPool> pool_;
};

}  // namespace orn::Updater
