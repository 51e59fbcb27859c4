// A generated game-like release for the benchmarks: one module "world" whose
// common part holds many small files in a hundred data folders, a few large
// packs (half of them compressible, like game data) and the launched binary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/sha256.h"

namespace bench {

namespace fs = std::filesystem;

struct Shape {
    int small_files;
    uint64_t small_min, small_max;  // bytes
    int large_files;
    uint64_t large_min_mib, large_max_mib;
};

struct Release {
    std::map<std::string, std::string> ids;  // release path -> content id

    std::set<std::string> all_ids() const {
        std::set<std::string> all;
        for (const auto& [name, id] : ids) all.insert(id);
        return all;
    }
};

// The folder whose files the installation holds under the same names.
inline const char* kInstalledPart = "world/common";

// Writes a file and returns its content hash.
inline std::string write_file(const fs::path& path, uint64_t size, bool compressible,
                              RandomWords& random) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    orn::Sha256 hash;
    std::vector<uint64_t> block(8192);
    for (uint64_t left = size; left > 0;) {
        random.fill(block.data(), block.size());
        if (compressible) {
            // Words from a small alphabet: compresses about 4:1, like game data.
            for (auto& w : block) w &= 0x0f0f0f0f0f0f0f0fULL, w |= 0x4040404040404040ULL;
        }
        const uint64_t n = std::min<uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        hash.update(block.data(), n);
        left -= n;
    }
    return orn::Sha256::to_hex(hash.finish());
}

inline Release generate(const Shape& shape, const fs::path& dir, RandomWords& random) {
    Release r;
    const std::string part = std::string(kInstalledPart) + "/";
    r.ids[part + "bin/game"] = write_file(dir / part / "bin/game", 64, false, random);
    const uint64_t small_span = shape.small_max - shape.small_min + 1;
    for (int i = 0; i < shape.small_files; ++i) {
        const std::string name =
            part + "data/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".dat";
        r.ids[name] = write_file(dir / name, shape.small_min + random.next() % small_span,
                                 i % 2 == 0, random);
    }
    const uint64_t span = shape.large_max_mib - shape.large_min_mib + 1;
    for (int i = 0; i < shape.large_files; ++i) {
        const std::string name = part + "packs/p" + std::to_string(i) + ".pak";
        const uint64_t size = (shape.large_min_mib + random.next() % span) << 20;
        r.ids[name] = write_file(dir / name, size, i % 2 == 0, random);
    }
    return r;
}

// Every 33rd file gets new content of the same size: 3%, small and large
// alike. Returns the new content ids.
inline std::set<std::string> change(Release& r, const fs::path& dir, RandomWords& random) {
    std::set<std::string> changed_ids;
    int i = 0;
    for (auto& [name, id] : r.ids) {
        if (i++ % 33 != 0) continue;
        const uint64_t size = fs::file_size(dir / name);
        id = write_file(dir / name, size, i % 2 == 0, random);
        changed_ids.insert(id);
    }
    return changed_ids;
}

}  // namespace bench
