// What the update server reads from a store folder, and the checks that keep
// request paths inside it:
//   <store>/objects/<first two hex>/<id>   an object (gzip or plain bytes)
//   <store>/versions/<branch>              a branch catalogue
// Every name that reaches the file system has passed one of the validators
// below, so no request can name a file outside those two folders.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace orn::Server {

// Exactly 64 characters of '0'-'9' and 'a'-'f'.
bool is_object_id(std::string_view id);
// [A-Za-z0-9._-]+ and no "..".
bool is_branch_name(std::string_view name);

// The ids of a bulk form body ("object_id[]=ID&object_id[]=ID..."; the
// brackets may be percent-encoded), in order, duplicates dropped.
// BadRequest when a field is not an object_id[] or an id is malformed.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::vector<std::string> parse_bulk_body(std::string_view body);

// The 72-byte header of a bulk record.
std::string bulk_record_header(std::string_view id, uint32_t length);

class Store {
  public:
    explicit Store(PathString root) : root_(std::move(root)) {}
    const PathString& root() const { return root_; }

    // Paths of validated names (logic_error for names that did not pass).
    PathString object_path(std::string_view id) const;
    PathString catalogue_path(std::string_view branch) const;

    // Size of a regular file at `path`, or nothing when there is none.
    static std::optional<uint64_t> file_size(const PathString& path);
    // The whole file; FileOpenError / FileReadError.
    static std::string read_whole(const PathString& path);

  private:
    PathString root_;
};

}  // namespace orn::Server
