#include "zipdb.h"

#include <minizip/zip.h>

#include <algorithm>
#include <stdexcept>

#include "json_io.h"

namespace orn::Publish {

namespace {

// Owns an open zip being written; an archive not closed on purpose is closed
// on destruction (the caller deletes the incomplete file).
class ZipOutput {
  public:
    explicit ZipOutput(const PathString& path) : path_(path_utf8(path)) {
        zip_ = zipOpen64(path_.c_str(), APPEND_STATUS_CREATE);
        if (!zip_) throw std::runtime_error("Can't create zip " + path_);
    }
    ~ZipOutput() {
        if (zip_) zipClose(zip_, nullptr);
    }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    void add(const std::string& name, const std::string& content) {
        zip_fileinfo info{};
        // A fixed time keeps the archive identical across runs.
        info.tmz_date.tm_year = 1980;
        info.tmz_date.tm_mday = 1;
        int rc =
            zipOpenNewFileInZip64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_BEST_COMPRESSION, content.size() >= 0xffffffffu);
        for (size_t done = 0; rc == ZIP_OK && done < content.size();) {
            unsigned n = static_cast<unsigned>(std::min<size_t>(content.size() - done, 1u << 30));
            rc = zipWriteInFileInZip(zip_, content.data() + done, n);
            done += n;
        }
        int closed = zipCloseFileInZip(zip_);
        if (rc != ZIP_OK || closed != ZIP_OK) fail("Can't add " + name + " to", rc ? rc : closed);
    }

    void close() {
        int rc = zipClose(zip_, nullptr);
        zip_ = nullptr;
        if (rc != ZIP_OK) fail("Can't finish", rc);
    }

  private:
    [[noreturn]] void fail(const std::string& what, int rc) {
        throw std::runtime_error(what + " zip " + path_ + ": minizip error " + std::to_string(rc));
    }

    std::string path_;
    zipFile zip_;
};

}  // namespace

std::string metadata_json(const Release& release) {
    const ReleaseMetadata& meta = release.metadata;
    JsonWriter out;
    out.open_object();
    out.string("version").string(meta.version);
    out.string("modules").open_array();
    for (const Module& m : release.modules) out.string(m.name);
    out.close_array();
    out.string("launch").string(meta.launch);
    out.string("exclusive_modules").open_array();
    for (const auto& group : meta.exclusive_modules) {
        out.open_array();
        for (const std::string& name : group) out.string(name);
        out.close_array();
    }
    out.close_array();
    out.close_object();
    return out.text();
}

std::string file_list_json(const ModulePart& part) {
    JsonWriter out;
    out.open_array();
    for (const ReleaseFile& f : part.files) {
        out.open_array().string(f.name).string(f.object.id).integer(f.object.size).close_array();
    }
    out.close_array();
    return out.text();
}

void write_zipdb(const PathString& zip_path, const Release& release) {
    std::string metadata = metadata_json(release);
    if (metadata.size() > kMaxMetadataBytes) {
        throw std::runtime_error("metadata.json would be " + std::to_string(metadata.size()) +
                                 " bytes; the updater reads at most " +
                                 std::to_string(kMaxMetadataBytes));
    }
    ZipOutput zip(zip_path);
    zip.add("metadata.json", metadata);
    for (const Module& m : release.modules) {
        for (const ModulePart& p : m.parts) {
            zip.add("modules/" + m.name + "/" + p.name + ".json", file_list_json(p));
        }
    }
    zip.close();
}

}  // namespace orn::Publish
