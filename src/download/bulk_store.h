// The engine's FileStore of the bulk protocol: each payload is unpacked
// into the downloads folder under the first name that wants it, verified,
// recorded in `downloaded`, and then hard-linked (or copied) to every other
// name that wants the same content.
//
// A payload that fails verification, or that unpacks to more than the file
// it should be, is a bad object: its file is deleted, "bad file %s" is
// logged and the stream goes on; the file stays in to_download.
//
// Lives for one bulk_download_from call. Holds references to the
// controller, the folder and the prepared insert statement of `downloaded`,
// which must outlive it. Engine thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "download/bulk_downloader.h"
#include "download/downloads_folder.h"
#include "download/object_downloader.h"

namespace orn::Updater {

class BulkStore : public BulkDownloader::FileStore {
  public:
    BulkStore(Controller& controller, DownloadsFolder& folder, SQLite3::Statement& insert);
    // Deletes an object left unfinished (its partial file with it).
    ~BulkStore() override;
    BulkStore(const BulkStore&) = delete;
    BulkStore& operator=(const BulkStore&) = delete;

    // Null for an empty name list. Errors of download_target and of the
    // file's creation propagate.
    Writer* open_object(const std::string& id, const std::vector<std::string>& names,
                        uint64_t size) override;
    // FileError from the disk and the error of a link or copy propagate;
    // the files recorded before stay recorded.
    void close_object(Writer* sink) override;

  private:
    // The sink handed out: the unpacker, with a bomb turned into a bad
    // object instead of a failed request.
    class Sink : public Writer {
      public:
        explicit Sink(BulkStore& store) : store_(store) {}
        void write(const void* data, uint64_t n) override;

      private:
        BulkStore& store_;
    };

    void drop_unfinished();

    Controller& controller_;
    DownloadsFolder& folder_;
    SQLite3::Statement& insert_;
    std::string id_;
    std::vector<std::string> names_;
    PathString first_path_;
    std::unique_ptr<ObjectUnpacker> unpacker_;
    Sink sink_{*this};
};

}  // namespace orn::Updater
