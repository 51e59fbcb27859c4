#include "download/bulk_store.h"

#include "platform/file_system.h"

namespace orn::Updater {

BulkStore::BulkStore(Controller& controller, DownloadsFolder& folder, SQLite3::Statement& insert)
    : controller_(controller), folder_(folder), insert_(insert) {}

BulkStore::~BulkStore() {
    try {
        drop_unfinished();
    } catch (...) {
    }
}

void BulkStore::drop_unfinished() {
    if (!unpacker_) return;
    unpacker_.reset();  // deletes the partial file
    folder_.forget_download(names_.front());
}

void BulkStore::Sink::write(const void* data, uint64_t n) {
    try {
        store_.unpacker_->write(data, n);
    } catch (const ObjectUnpacker::TooLarge& e) {
        // The unpacker drops the rest of this payload; close_object finds
        // it bad.
        store_.controller_.log_error("Can't unpack %s: %s", store_.id_.c_str(), e.what());
    }
}

Writer* BulkStore::open_object(const std::string& id, const std::vector<std::string>& names,
                               uint64_t size) {
    drop_unfinished();
    controller_.log_debug("bulk object %s", id.c_str());
    id_ = id;
    names_ = names;
    if (names_.empty()) return nullptr;
    first_path_ = folder_.download_target(names_.front());
    try {
        unpacker_ = std::make_unique<ObjectUnpacker>(first_path_, id_, size);
    } catch (...) {
        folder_.forget_download(names_.front());
        throw;
    }
    return &sink_;
}

void BulkStore::close_object(Writer*) {
    if (!unpacker_) return;
    bool ok = false;
    try {
        ok = unpacker_->finish();
    } catch (...) {
        drop_unfinished();
        throw;
    }
    if (!ok) {
        drop_unfinished();
        controller_.log_debug("bad file %s", printable(names_.front()).c_str());
        return;
    }
    unpacker_.reset();
    folder_.record_download(insert_, names_.front(), id_);
    for (size_t i = 1; i < names_.size(); ++i) {
        const PathString path = folder_.download_target(names_[i]);
        try {
            hardlink_or_copy(first_path_, path);
        } catch (...) {
            folder_.forget_download(names_[i]);
            throw;
        }
        folder_.record_download(insert_, names_[i], id_);
    }
}

}  // namespace orn::Updater
