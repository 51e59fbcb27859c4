// The engine's FileStore of the bulk protocol: each payload is unpacked
// into the downloads folder under the first name that wants it, verified,
// recorded in `downloaded`, and then hard-linked (or copied) to every other
// name that wants the same content.
//
// Unpacking, hashing and writing run in two lanes of the worker pool, one
// object each at a time, while the engine thread goes on receiving; what
// they found comes back in stream order (OrderedResults), is taken up on
// the engine thread at the next object and in finish(), and only then is a
// file recorded or linked. Memory stays bounded by what is queued for the
// lanes.
//
// A payload that fails verification, or that unpacks to more than the file
// it should be, is a bad object: its file is deleted, "bad file %s" is
// logged and the stream goes on; the file stays in to_download. A corrupt
// gzip stream ends the stream there, as it does for the HTTP client: the
// GzipError is thrown (from a sink write, open_object, close_object or
// finish) and the objects behind it are dropped.
//
// Lives for one bulk_download_from call. Holds references to the
// controller, the folder and the prepared insert statement of `downloaded`,
// which must outlive it. Engine thread only.
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "download/bulk_downloader.h"
#include "download/downloads_folder.h"
#include "download/object_downloader.h"
#include "platform/ordered_results.h"

namespace orn::Updater {

class BulkStore : public BulkDownloader::FileStore {
  public:
    BulkStore(Controller& controller, DownloadsFolder& folder, SQLite3::Statement& insert);
    // Stops the worker and deletes every object not recorded yet (partial
    // or whole), and the folder forgets them.
    ~BulkStore() override;
    BulkStore(const BulkStore&) = delete;
    BulkStore& operator=(const BulkStore&) = delete;

    // Null for an empty name list. Errors of download_target propagate, and
    // those the worker met with earlier objects (file creation, the disk).
    Writer* open_object(const std::string& id, const std::vector<std::string>& names,
                        uint64_t size) override;
    // FileError from the disk and the error of a link or copy propagate;
    // the files recorded before stay recorded.
    void close_object(Writer* sink) override;
    // Waits for the worker and records what it finished: once the last
    // request has ended, failed or not. GzipError when a stream was corrupt.
    void finish();

  private:
    // One object on its way through a lane of the pool. The engine thread
    // owns the first four fields; the lane's tasks own the rest until its
    // result is taken.
    struct Job {
        std::string id;
        std::vector<std::string> names;
        uint64_t size = 0;
        size_t lane = 0;
        // Made on the engine thread, handed to the unpacker in the lane.
        std::unique_ptr<FileWriter> file;
        std::unique_ptr<ObjectUnpacker> unpacker;
        std::string too_large;  // the unpacker's reason, once the payload ran over
        bool kept = false;      // verified, closed and kept, its outcome not yet taken
    };
    // What the lane found, taken up on the engine thread in stream order.
    // A failure (file creation, the disk, a corrupt stream) is thrown by the
    // task and rethrown by OrderedResults.
    struct Outcome {
        enum class Kind { ok, bad, too_large } kind = Kind::bad;
        uint64_t filetime = 0;  // ok: the kept file's, 0 when not known
    };

    // The sink handed out: collects bytes for the lane.
    class Sink : public Writer {
      public:
        explicit Sink(BulkStore& store) : store_(store) {}
        void write(const void* data, uint64_t n) override;

      private:
        BulkStore& store_;
    };

    // Hands the bytes collected so far to the lane; with `last`, the object
    // is finished there too and its outcome comes back.
    void flush(bool last);
    // Lane side of one piece of an object; throws what ends the stream.
    static void unpack(Job& job, const std::string& bytes);
    static Outcome finish_unpacking(Job& job);
    // Records (or drops) the finished objects at the front, in order;
    // rethrows a failure of a lane after dropping everything behind it.
    void take_finished(bool wait);
    void record(const Job& job, const Outcome& outcome);
    // Stops the lanes and deletes the files of every job left.
    void drop_all() noexcept;

    Controller& controller_;
    DownloadsFolder& folder_;
    SQLite3::Statement& insert_;
    std::deque<std::shared_ptr<Job>> jobs_;  // oldest first, each with a result to come
    std::shared_ptr<Job> open_;              // the object receiving bytes
    std::string pending_;                    // its bytes not yet handed over
    size_t objects_ = 0;
    Sink sink_{*this};
    // Objects take turns between the lanes; all pieces of one object go to
    // the same lane, in order. Last: stopped before the jobs go.
    std::unique_ptr<OrderedResults<Outcome>> lanes_;
};

}  // namespace orn::Updater
