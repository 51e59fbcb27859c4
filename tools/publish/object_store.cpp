/*
 * Turns a file into an object named by the hash of its content, or finds that the object already
 * stored will do. A put hashes the file unless the caller passes a result, checks an existing
 * target, and otherwise streams the file through chained writers into a temporary file that
 * replaces the target. Each copying pass hashes the source again, so a file edited since the first
 * hash is refused instead of being stored under a wrong id.
 */
#include "object_store.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gzip_writer.h"
#include "platform/file_system.h"
#include "platform/streams.h"
#include "platform/temp_files.h"

namespace orn::Publish {

namespace {

constexpr uint32_t kChunk = 64 * 1024;

// Copies the whole file into `out`; returns the number of bytes read.
uint64_t pump_file(const PathString& path, Writer& out) {
    FileReader reader(path);
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    while (uint32_t n = reader.read(buffer.data(), kChunk)) {
        out.write(buffer.data(), n);
        total += n;
    }
    return total;
}

bool starts_with_gzip_magic(const PathString& path) {
    FileReader reader(path);
    unsigned char head[2] = {};
    uint32_t got = 0;
    // A read may return fewer bytes than asked for, so reading goes on until both bytes are there
    // or the file ends; an empty or one-byte file never counts as gzip.
    while (got < 2) {
        uint32_t n = reader.read(head + got, 2 - got);
        if (n == 0) break;
        got += n;
    }
    return got == 2 && head[0] == 0x1f && head[1] == 0x8b;
}

// A gzip member: 10 bytes of header, at least 2 of deflate data, 8 of trailer.
constexpr uint64_t kSmallestGzip = 20;

// The content size a gzip object's trailer states (ISIZE: the size modulo
// 2^32, little-endian), or nothing when the file is too short to hold one.
std::optional<uint32_t> gzip_trailer_size(const PathString& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed open or seek ends here just like a short file: fits gets no size and the object is
    // written again.
    if (!in || size < std::streamoff(kSmallestGzip)) return std::nullopt;
    unsigned char tail[4];
    in.seekg(size - 4);
    in.read(reinterpret_cast<char*>(tail), 4);
    if (!in) return std::nullopt;
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would overflow a
    // signed int. Trailer bytes 20 4E 00 00 give 0x4E20, a size of 20000.
    return uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 |
           uint32_t(tail[3]) << 24;
}

// The content of a stored object, inflated as the updater does, hashed.
ObjectRef hash_stored_object(const PathString& path) {
    NullWriter sink;
    // The chain is built from its far end: inflated bytes reach the hasher, so digest and total
    // describe the content and not the stored form.
    Sha256Writer hasher(sink);
    GunzipWriter gunzip(hasher);
    pump_file(path, gunzip);
    gunzip.finish();
    return ObjectRef{hasher.hex_digest(), hasher.total()};
}

// Deletes a temporary file unless it was handed over.
class TempFile {
  public:
    explicit TempFile(PathString path) : path_(std::move(path)) {}
    ~TempFile() {
        if (path_.empty()) return;
        // An exception that left the destructor would end the program.
        try {
            delete_file(path_);
        } catch (const std::exception&) {
            // Best effort: the original failure is the one worth reporting.
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const PathString& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    PathString path_;
};

void check_same(const std::string& digest, const ObjectRef& expected, const PathString& path) {
    if (digest != expected.id) {
        throw std::runtime_error("File changed while publishing: " + path_utf8(path));
    }
}

}  // namespace

void make_readable_by_all(const PathString& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(
        path, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

ObjectRef hash_file(const PathString& path) {
    NullWriter sink;
    Sha256Writer hasher(sink);
    uint64_t size = pump_file(path, hasher);
    return ObjectRef{hasher.hex_digest(), size};
}

ObjectStore::ObjectStore(PathString root, int level, bool verify_existing)
    : root_(std::move(root)), level_(level), verify_existing_(verify_existing) {}

bool ObjectStore::fits(const PathString& path, const ObjectRef& ref) const {
    std::error_code error;
    const uint64_t stored = std::filesystem::file_size(std::filesystem::path(path), error);
    if (error) return false;
    if (starts_with_gzip_magic(path)) {
        // The trailer wraps at 2^32, so the expected size is cut the same way: content of
        // 4294967301 bytes must show 5. A missing trailer differs from any number and fails too.
        if (gzip_trailer_size(path) != uint32_t(ref.size)) return false;
    } else if (stored != ref.size || ref.size < 2) {
        return false;
    }
    if (!verify_existing_) return true;
    try {
        const ObjectRef content = hash_stored_object(path);
        return content.id == ref.id && content.size == ref.size;
    } catch (const GzipError&) {
        return false;
    }
}

PathString ObjectStore::object_path(const std::string& id) const {
    PathString dir = join_path(join_path(root_, to_native("objects")), to_native(id.substr(0, 2)));
    return join_path(dir, to_native(id));
}

ObjectRef ObjectStore::put_file(const PathString& path, const ObjectRef* known) {
    ObjectRef ref = known ? *known : hash_file(path);
    stats_.content_bytes += ref.size;
    PathString target = object_path(ref.id);
    const bool exists = is_regular_file(target);
    if (exists && fits(target, ref)) {
        ++stats_.objects_reused;
        return ref;
    }

    PathString dir = parent_path(target);
    create_directories(dir);
    // Declared outside the writers' scopes, so when one of them throws, the file is closed before
    // it is deleted.
    TempFile temp(temp_file_name(dir, to_native("tmp")));

    uint64_t stored = 0;
    bool compressed = false;
    {
        FileWriter file(temp.path(), FileWriter::create);
        GzipWriter gzip(file, level_);
        Sha256Writer hasher(gzip);
        pump_file(path, hasher);
        gzip.finish();
        check_same(hasher.hex_digest(), ref, path);
        // finish has already written the trailer, so the size compared is the complete one. "abc"
        // needs at least 20 bytes as gzip and goes on to the raw pass.
        if (file.size() < ref.size || ref.size < 2 || starts_with_gzip_magic(path)) {
            file.close();
            stored = file.size();
            compressed = true;
        }
    }
    if (!compressed) {
        FileWriter file(temp.path(), FileWriter::create);
        Sha256Writer hasher(file);
        pump_file(path, hasher);
        check_same(hasher.hex_digest(), ref, path);
        file.close();
        stored = file.size();
    }

    // Done before the rename, so the object never appears under its id with a private mode.
    make_readable_by_all(temp.path());
    replace_file(temp.path(), target);
    temp.release();
    ++stats_.objects_new;
    if (exists) ++stats_.objects_replaced;
    stats_.bytes_written += stored;
    return ref;
}

}  // namespace orn::Publish
