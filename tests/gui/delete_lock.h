// A file the updater cannot delete while a test holds it, so that a real run
// reaches its retry question.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "gui/x_display.h"

namespace orn::test {

// Makes a file impossible to delete until unlocked or destroyed: immutable
// for root, whom folder permissions do not stop; otherwise its folder is
// made read-only. `ok` tells whether the lock holds; where it does not, a
// test has no honest way to make a deletion fail and should skip. One test
// thread owns it.
class DeleteLock {
  public:
    explicit DeleteLock(const std::string& file)
        : file_(file), dir_(std::filesystem::path(file).parent_path().string()) {
        bool done = false;
        if (::geteuid() == 0)
            XDisplay::run("chattr +i '" + file_ + "' 2>/dev/null", &done);
        else
            XDisplay::run("chmod a-w '" + dir_ + "'", &done);
        ok = done && ::unlink(file_.c_str()) != 0;
    }
    ~DeleteLock() { unlock(); }
    DeleteLock(const DeleteLock&) = delete;
    DeleteLock& operator=(const DeleteLock&) = delete;

    void unlock() {
        if (::geteuid() == 0)
            XDisplay::run("chattr -i '" + file_ + "' 2>/dev/null");
        else
            XDisplay::run("chmod u+w '" + dir_ + "'");
    }

    bool ok = false;

  private:
    std::string file_, dir_;
};

}  // namespace orn::test
