// What zyt_server accepts in one bulk request, shared with zyt_publish so a
// catalogue never asks clients for requests the server refuses.
#pragma once

#include <cstdint>

namespace orn::Server {

// Most object ids in one bulk request.
inline constexpr uint64_t kBulkMaxIds = 4096;
// Largest bulk request body, in bytes.
inline constexpr uint64_t kBulkMaxBody = 1 << 20;

// Bytes of the body "object_id[]=ID&object_id[]=ID..." that a client sends
// for `ids` object ids of 64 characters each.
constexpr uint64_t bulk_body_size(uint64_t ids) {
    constexpr uint64_t field = 12 + 64;  // "object_id[]=" and the id
    return ids == 0 ? 0 : ids * field + (ids - 1);
}

}  // namespace orn::Server
