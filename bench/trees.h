// Folder trees in a release benchmark: dropping their files from the page
// cache, and checking that two sides produced the same files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// Relative name -> size of every regular file below `root`, except those
// `skip` names (relative, generic form).
inline std::map<std::string, uint64_t> list_tree(
    const fs::path& root, const std::function<bool(const std::string&)>& skip = {}) {
    std::map<std::string, uint64_t> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().lexically_relative(root).generic_string();
        if (!skip || !skip(name)) files[name] = e.file_size();
    }
    return files;
}

// Writes back and drops every file below `root` from the page cache, so the
// next pass reads them from the disk.
inline void evict_tree(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

inline bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    return !fa && !fb;
}

// True when both trees hold the same names with the same bytes; says what
// differs first on stderr.
inline bool same_tree(const fs::path& a, const fs::path& b,
                      const std::function<bool(const std::string&)>& skip_in_a = {}) {
    const auto la = list_tree(a, skip_in_a), lb = list_tree(b);
    if (la != lb) {
        for (const auto& [name, size] : la)
            if (!lb.count(name) || lb.at(name) != size)
                return std::fprintf(stderr, "%s/%s: not in %s or another size\n", a.c_str(),
                                    name.c_str(), b.c_str()),
                       false;
        for (const auto& [name, size] : lb)
            if (!la.count(name))
                return std::fprintf(stderr, "%s/%s: not in %s\n", b.c_str(), name.c_str(),
                                    a.c_str()),
                       false;
    }
    for (const auto& [name, size] : la)
        if (!same_content(a / name, b / name))
            return std::fprintf(stderr, "%s: differs in %s and %s\n", name.c_str(), a.c_str(),
                                b.c_str()),
                   false;
    return true;
}

}  // namespace bench
