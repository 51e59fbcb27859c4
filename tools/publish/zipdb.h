// The zipdb of a version: a zip archive with "metadata.json" (version,
// modules, launch, exclusive groups) and one file list per module part,
// "modules/<module>/<part>.json", each a JSON array of [name, sha256, size].
//
// The archive is deterministic (fixed member order and time stamps), so the
// same release always yields the same zipdb object. The files' objects must
// have been filled in (ReleaseFile::object) before writing. Single-threaded.
#pragma once

#include <string>

#include "platform/path.h"
#include "release.h"

namespace orn::Publish {

// The readers take at most this much of "metadata.json".
inline constexpr size_t kMaxMetadataBytes = 65536;

std::string metadata_json(const Release& release);
std::string file_list_json(const ModulePart& part);

// Writes the archive to `zip_path` (created or truncated). Throws
// std::runtime_error naming the path when minizip fails, and when the
// metadata would be too long for readers.
void write_zipdb(const PathString& zip_path, const Release& release);

}  // namespace orn::Publish
