// Counts tracked files per directory so that the engine can remove exactly
// the directories its own deletions have emptied, and no others.
//
// Keys are relative directory names in UTF-8 as parent_path gives them (with
// their trailing '/'); a file counts in its directory and in every ancestor.
// Plain value type, no locking: engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orn::Updater {

class DirCounter {
  public:
    void clear() { counts_.clear(); }
    bool empty() const { return counts_.empty(); }
    size_t size() const { return counts_.size(); }

    // Count of tracked files at or below `dir`; 0 for an unknown directory.
    int32_t count(const std::string& dir) const;

    // Counts one file in `dir` and in each ancestor.
    void add(const std::string& dir);

    // Uncounts one file in `dir` and in each known ancestor; directories the
    // counter does not know are skipped. Returns the directories whose count
    // dropped to zero (and that are forgotten now), deepest first, which is
    // the order in which they can be removed.
    std::vector<std::string> release(const std::string& dir);

  private:
    std::unordered_map<std::string, int32_t> counts_;
};

}  // namespace orn::Updater
