// Attribute queries for many files below one directory, without walking the
// directory's own path again for each of them (an installation check queries
// every installed file).
//
// POSIX keeps the directory open and asks relative to it; elsewhere the
// names are joined onto the path. Queries never throw: a file that cannot be
// queried counts as absent, as with get_file_info. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace orn {

class BaseDirectory {
  public:
    // Never fails: when the directory cannot be opened, queries fall back to
    // joined paths.
    explicit BaseDirectory(const PathString& path);
    ~BaseDirectory();
    BaseDirectory(const BaseDirectory&) = delete;
    BaseDirectory& operator=(const BaseDirectory&) = delete;

    // Size and last-write time (FILETIME ticks) of `relative` (UTF-8, '/'),
    // following symbolic links like get_file_info. The caller makes sure the
    // name stays below the directory. Either out pointer may be null.
    bool file_info(std::string_view relative, uint64_t* size, uint64_t* filetime) const;

  private:
    // The folder of the previous query stays open: installed files come
    // folder by folder, and a query relative to its own folder walks one
    // name instead of the whole relative path.
    int folder_for(std::string_view folder) const;

    PathString path_;
    intptr_t handle_;
    mutable std::string folder_name_;
    mutable intptr_t folder_handle_ = -1;
};

}  // namespace orn
