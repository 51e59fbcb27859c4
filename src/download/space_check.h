// Whether the installation's file system can take what a run stages, asked
// after planning and before anything is fetched or moved, so that a full
// disk refuses the run up front instead of failing it part-way.
//
// Needed: the bytes to stage plus a margin of 1/20 of them and 64 MiB. The
// margin covers what grows beside the staged files (the database and its
// journal, the log, a backup folder's entries) and the blocks a file system
// rounds each file up to.
#pragma once

#include <cstdint>
#include <string>

#include "platform/free_space.h"
#include "platform/path.h"

namespace orn::Updater {

class SpaceCheck {
  public:
    static constexpr uint64_t kFixedMargin = 64ull << 20;
    static constexpr uint64_t kMarginDivisor = 20;

    // `probe` is borrowed and outlives the check.
    explicit SpaceCheck(FreeSpaceProbe& probe) : probe_(&probe) {}
    void set_probe(FreeSpaceProbe& probe) { probe_ = &probe; }

    static uint64_t needed(uint64_t bytes_to_stage);
    // runtime_error "Not enough free space in DIR: 1.2 GB needed, 300 MB
    // free" when the file system of `dir` has less than needed(bytes);
    // OSError when the free space cannot be read.
    void require(const PathString& dir, uint64_t bytes_to_stage);

    // "300 MB", "1.2 GB", "512 KB", "17 bytes".
    static std::string size_text(uint64_t bytes);

  private:
    FreeSpaceProbe* probe_;
};

}  // namespace orn::Updater
