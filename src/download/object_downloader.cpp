#include "download/object_downloader.h"

#include <iterator>
#include <list>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace orn::Updater {

void ObjectUnpacker::Limit::write(const void* data, uint64_t n) {
    if (n > size_ - seen_) throw TooLarge("Object is larger than expected");
    seen_ += n;
    next_->write(data, n);
}

ObjectUnpacker::ObjectUnpacker(const PathString& path, std::string hash, uint64_t size)
    : ObjectUnpacker(std::make_unique<FileWriter>(path, FileWriter::create), std::move(hash),
                     size) {}

ObjectUnpacker::ObjectUnpacker(std::unique_ptr<FileWriter> file, std::string hash, uint64_t size)
    : file_(std::move(file)),
      hasher_(*file_),
      limit_(hasher_, size),
      gunzip_(limit_),
      worker_(size >= kThreadedFrom ? std::make_unique<ThreadedWriter>(gunzip_) : nullptr),
      hash_(std::move(hash)),
      size_(size) {}

ObjectUnpacker::~ObjectUnpacker() = default;

bool ObjectUnpacker::full(uint64_t n) {
    return !too_large_ && worker_ && worker_->full(n);
}

void ObjectUnpacker::write(const void* data, uint64_t n) {
    // Once too large, the rest is not even inflated.
    if (too_large_) return;
    try {
        if (worker_) {
            // The stream's first byte tells gzip (0x1f 0x8b) from plain
            // closely enough: a wrong guess only costs a copy.
            if (!started_ && n > 0) {
                started_ = true;
                if (static_cast<const unsigned char*>(data)[0] == 0x1f) {
                    hash_worker_ = std::make_unique<ThreadedWriter>(hasher_);
                    limit_.set_next(*hash_worker_);
                }
            }
            worker_->write(data, n);
        } else {
            gunzip_.write(data, n);
        }
    } catch (const TooLarge&) {
        too_large_ = true;
        throw;
    }
}

bool ObjectUnpacker::finish() {
    if (too_large_) {
        failure_ = "more than the expected " + std::to_string(size_) + " bytes";
        return false;
    }
    try {
        if (worker_) worker_->finish();
        // The first worker has stopped writing to the second; from here the
        // gunzip stage's last bytes reach it from this thread.
        if (hash_worker_) hash_worker_->detach_owner();
        // A plain body under two bytes is still held by the gunzip stage.
        gunzip_.finish();
        if (hash_worker_) hash_worker_->finish();
    } catch (const TooLarge&) {
        too_large_ = true;
        failure_ = "more than the expected " + std::to_string(size_) + " bytes";
        return false;
    } catch (const GzipError& e) {
        // Only from the worker: inline, the write that met it has failed.
        failure_ = std::string("corrupt gzip stream: ") + e.what();
        return false;
    }
    if (file_->size() != size_) {
        failure_ =
            "size " + std::to_string(file_->size()) + " bytes, expected " + std::to_string(size_);
        return false;
    }
    if (hasher_.hex_digest() != hash_) {
        failure_ = "hash mismatch (content has SHA-256 " + hasher_.hex_digest() + ")";
        return false;
    }
    file_->close();
    return true;
}

namespace {

// A hash from the database becomes part of a URL only when it is an object id.
bool usable_id(Controller& controller, const std::string& hash) {
    if (is_object_id(hash)) return true;
    controller.log_error("Can't download %s: not an object id", printable(hash).c_str());
    return false;
}

std::string object_url(const std::string& server, const std::string& hash) {
    return server + hash.substr(0, 2) + "/" + hash;
}

}  // namespace

// One call of normal_download(): the files in flight, each with its own
// unpacker, fed from the select as transfers finish.
class ObjectDownloader::Batch {
  public:
    Batch(ObjectDownloader& owner, SQLite3::Statement& select, SQLite3::Statement& insert)
        : owner_(owner), select_(select), insert_(insert) {}

    void run() {
        try {
            feed();
            owner_.pool_->run();
        } catch (...) {
            // The pool holds no transfer any more: delete what they wrote,
            // and the folder must not count those files.
            for (File& file : files_) {
                file.unpacker.reset();
                owner_.folder_.forget_download(file.name);
            }
            files_.clear();
            throw;
        }
        if (overloaded_) throw std::runtime_error("Server overload.");
    }

  private:
    struct File {
        std::string name, hash;
        uint64_t size = 0;
        size_t server = 0;
        std::unique_ptr<ObjectUnpacker> unpacker;
    };

    // Starts files, smallest first, until the pool is full or none is left.
    void feed() {
        while (more_ && !overloaded_ && files_.size() < owner_.pool_->limit()) {
            if (!select_.step()) {
                more_ = false;
                break;
            }
            File next;
            int64_t size = 0;
            select_.column_text(next.name).column_text(next.hash).column_int64(size);
            next.size = static_cast<uint64_t>(size);
            owner_.folder_.download_target(next.name);
            files_.push_back(std::move(next));
            if (!start(files_.back(), first_server_)) give_up(std::prev(files_.end()));
        }
    }

    // Queues `file` on server k or the first later one that can be asked;
    // false when none is left.
    bool start(File& file, size_t k) {
        const std::vector<std::string>& servers = owner_.sources_.servers;
        for (; k < servers.size(); ++k) {
            if (!usable_id(owner_.controller_, file.hash)) continue;
            // The failed attempt's file goes before the next one is created.
            file.unpacker.reset();
            file.unpacker = std::make_unique<ObjectUnpacker>(
                owner_.folder_.create_staged(file.name), file.hash, file.size);
            file.server = k;
            File* f = &file;
            owner_.pool_->add(object_url(servers[k], file.hash), *file.unpacker,
                              [this, f](const TransferPool::Result& r) { finished(*f, r); });
            return true;
        }
        return false;
    }

    void finished(File& file, const TransferPool::Result& result) {
        const auto it = find(file);
        std::string reason;
        if (owner_.delivered(result.status, result.text, result.error, *file.unpacker, file.hash,
                             reason)) {
            file.unpacker.reset();
            first_server_ = file.server;
            owner_.folder_.record_download(insert_, file.name, file.hash);
            files_.erase(it);
        } else {
            owner_.folder_.failures().record(file.name, owner_.sources_.servers[file.server],
                                             reason);
            if (overloaded_ || !start(file, file.server + 1)) give_up(it);
        }
        feed();
    }

    // No server delivered the file: it stays in to_download for the final
    // check. After a second such file no file and no server is tried any
    // more; the transfers under way may still finish and count.
    void give_up(std::list<File>::iterator it) {
        it->unpacker.reset();
        owner_.folder_.forget_download(it->name);
        files_.erase(it);
        if (--allowance_ <= 0) overloaded_ = true;
        first_server_ = 0;
    }

    std::list<File>::iterator find(const File& file) {
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if (&*it == &file) return it;
        }
        throw std::logic_error("transfer of an unknown file");
    }

    ObjectDownloader& owner_;
    SQLite3::Statement& select_;
    SQLite3::Statement& insert_;
    std::list<File> files_;
    bool more_ = true;
    size_t first_server_ = 0;
    int allowance_ = 2;
    bool overloaded_ = false;
};

ObjectDownloader::ObjectDownloader(Controller& controller, HttpClient& http,
                                   const DownloadSources& sources, InstallDb& db,
                                   DownloadsFolder& folder)
    : controller_(controller),
      http_(http),
      sources_(sources),
      db_(db),
      folder_(folder),
      pool_(std::make_unique<TransferPool>(controller)) {}

ObjectDownloader::~ObjectDownloader() = default;

void ObjectDownloader::set_connections(size_t n) {
    pool_ = std::make_unique<TransferPool>(controller_, n);
}

bool ObjectDownloader::delivered(int status, const std::string& status_text,
                                 std::exception_ptr error, ObjectUnpacker& unpacker,
                                 const std::string& hash, std::string& reason) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ObjectUnpacker::TooLarge& e) {
            controller_.log_error("Can't download %s: %s", hash.c_str(), e.what());
            unpacker.finish();
            reason = unpacker.failure();
            return false;
        }
    }
    if (status == -2) {
        reason = "corrupt gzip stream: " + status_text;
        return false;
    }
    if (status != 200 && status != 0) {
        // An HTTP code reads as one; a failure of the transfer as libcurl said it.
        reason = status_text.rfind(std::to_string(status) + " ", 0) == 0 ? "HTTP " + status_text
                                                                         : status_text;
        return false;
    }
    if (!unpacker.finish()) {
        reason = unpacker.failure();
        controller_.log_debug("bad file %s: %s", hash.c_str(), reason.c_str());
        return false;
    }
    return true;
}

bool ObjectDownloader::download_object(const std::string& server, const std::string& hash,
                                       const PathString& path, uint64_t size, std::string* reason) {
    std::string why;
    if (!reason) reason = &why;
    if (!usable_id(controller_, hash)) {
        *reason = "not an object id";
        return false;
    }
    ObjectUnpacker unpacker(path, hash, size);
    int status = 0;
    std::exception_ptr error;
    try {
        status = http_.request(object_url(server, hash), unpacker, false, "");
    } catch (const ObjectUnpacker::TooLarge&) {
        error = std::current_exception();
    }
    return delivered(status, http_.status_text(), error, unpacker, hash, *reason);
}

void ObjectDownloader::download_from_any_server(const std::string& hash, const PathString& path,
                                                uint64_t size) {
    if (!is_object_id(hash)) throw std::runtime_error("Invalid object id " + printable(hash));
    const std::vector<std::string>& servers = sources_.servers;
    if (servers.empty()) throw std::runtime_error(http_.failure_text());
    std::string reasons;
    for (const std::string& server : servers) {
        std::string reason;
        if (download_object(server, hash, path, size, &reason)) return;
        reasons += (reasons.empty() ? " " : ", ") + server + ": " + reason;
    }
    throw std::runtime_error(
        "Servers are unable to complete your request. Please, try again later. Object " + hash +
        ":" + reasons);
}

void ObjectDownloader::normal_download() {
    SQLite3& db = db_.sql();
    SQLite3::Statement select(db, "SELECT * FROM to_download ORDER BY filesize ASC");
    SQLite3::Statement insert(db, DownloadsFolder::kRecordSql);
    SQLite3::Transaction transaction(db, true);
    controller_.log_info("Using normal download.");
    pool_->configure(http_.settings());
    Batch(*this, select, insert).run();
    select.finalize();
    transaction.commit();
}

}  // namespace orn::Updater
