// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

#include "platform/path.h"

namespace orn::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const PathString& path() const { return path_; }
    // path() joined with a relative name.
    PathString operator/(const std::string& rel) const;

    // Small file helpers for fixtures; parents are created as needed.
    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;

  private:
    PathString path_;
};

// Whole-file helpers on absolute paths.
void write_file(const PathString& path, const std::string& content);
std::string read_file(const PathString& path);

}  // namespace orn::test

// The updater's own tests live in orn::Updater; make the helpers visible there.
namespace orn::Updater::test {
using orn::test::read_file;
using orn::test::TempDir;
using orn::test::write_file;
}  // namespace orn::Updater::test
