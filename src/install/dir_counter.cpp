/*
 * Walks from a directory up through parent_path to the empty name, so add and release visit the
 * same keys.
 */
#include "install/dir_counter.h"

#include <stdexcept>

#include "platform/path.h"

namespace orn::Updater {

int32_t DirCounter::count(const std::string& dir) const {
    auto it = counts_.find(dir);
    return it == counts_.end() ? 0 : it->second;
}

void DirCounter::add(const std::string& dir) {
    for (std::string d = dir; !d.empty(); d = parent_path(d)) ++counts_[d];
}

std::vector<std::string> DirCounter::release(const std::string& dir) {
    std::vector<std::string> emptied;
    for (std::string d = dir; !d.empty(); d = parent_path(d)) {
        auto it = counts_.find(d);
        if (it == counts_.end()) continue;
        // With a/b/ at 1 and a/ at 2, releasing a/b/ returns only a/b/.
        if (--it->second <= 0) {
            counts_.erase(it);
            emptied.push_back(d);
        }
    }
    return emptied;
}

}  // namespace orn::Updater
