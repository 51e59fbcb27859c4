// What the update server reads from a store folder, and the checks that keep
// request paths inside it:
//   <store>/objects/<first two hex>/<id>   an object (gzip or plain bytes)
//   <store>/versions/<branch>              a branch catalogue
// Every name that reaches the file system has passed one of the validators
// below, so no request can name a file outside those two folders; files are
// opened without following symbolic links below the store folder, so a link
// placed in the store cannot lead out of it either.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/unique_fd.h"

namespace orn::Server {

// Exactly 64 characters of '0'-'9' and 'a'-'f'.
bool is_object_id(std::string_view id);
// [A-Za-z0-9._-]+ and no "..".
bool is_branch_name(std::string_view name);
// True when a request path as sent (percent-escapes not yet decoded) holds a
// control character (0x00-0x1F, 0x7F), raw or percent-encoded: decoded, a
// NUL would cut the name short and the others could forge log lines.
bool has_control_character(std::string_view raw_path);

// The ids of a bulk form body ("object_id[]=ID&object_id[]=ID..."; the
// brackets may be percent-encoded), in order, duplicates dropped.
// BadRequest when a field is not an object_id[] or an id is malformed.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::vector<std::string> parse_bulk_body(std::string_view body);

// The 72-byte header of a bulk record.
std::string bulk_record_header(std::string_view id, uint32_t length);

// A regular file of the store, open for reading (owns the descriptor).
struct StoreFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Reads from the store folder; holds no descriptor between calls (a caller
// may hold the root for the length of one request). Thread-safe.
class Store {
  public:
    explicit Store(PathString root) : root_(std::move(root)) {}
    const PathString& root() const { return root_; }

    // Names below the root ('/'-separated) of validated ids and branches
    // (logic_error for names that did not pass).
    static std::string object_name(std::string_view id);
    static std::string catalogue_name(std::string_view branch);

    // How a name is looked up: in one call where the kernel can refuse links
    // on the way itself, else (and with `walk`) folder by folder.
    enum class Lookup { one_call, walk };

    // Opens `name` (from the functions above) with no symbolic link followed
    // below the root (the root itself may be one). Nothing when a component
    // is missing or a link, or the file is not a regular file.
    std::optional<StoreFile> open(std::string_view name, Lookup lookup = Lookup::one_call) const;
    // The same in two steps, for a request that opens many files: the root
    // folder once (invalid when it cannot be opened), then each name in it.
    UniqueFd open_root() const;
    static std::optional<StoreFile> open_in(const UniqueFd& root, std::string_view name,
                                            Lookup lookup = Lookup::one_call);

    // Size of a regular file at `path`, or nothing when there is none.
    static std::optional<uint64_t> file_size(const PathString& path);
    // The whole file; FileOpenError / FileReadError.
    static std::string read_whole(const PathString& path);
    // The whole of an open file from its start; FileReadError.
    static std::string read_whole(const StoreFile& file);

  private:
    PathString root_;
};

}  // namespace orn::Server
