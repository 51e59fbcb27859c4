// A file list parsed on a worker thread while the caller takes its entries
// in document order. Reading a module's list (inflating the member, the JSON
// and the checks of every name and hash) is about as much work as storing
// its rows; side by side, the caller's thread is left with the rows.
//
// The entries are exactly FileInfoParser's; a failure of the parse (or of
// the reader) reaches the caller from next() where the parser met it, after
// the entries before it. Memory stays bounded: the worker waits while a few
// batches are ready and untaken. The destructor stops the parse at its next
// entry and joins the worker. Every call comes from the owner's thread; the
// reader is used only by the worker, so its source must stay untouched
// until this object is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_info_parser.h"
#include "platform/streams.h"

namespace orn::Updater {

class FileListAhead {
  public:
    using Info = FileInfoParser::Info;

    // Starts parsing at once. `source` names the list in error messages.
    // std::system_error when the thread cannot be started.
    FileListAhead(std::unique_ptr<Reader> reader, std::string source);
    ~FileListAhead();
    FileListAhead(const FileListAhead&) = delete;
    FileListAhead& operator=(const FileListAhead&) = delete;

    // The next entry, valid until the next call; nullptr at the end of the
    // list. Rethrows the parse's failure once the entries before it are taken.
    const Info* next();

  private:
    using Batch = std::vector<Info>;
    struct Stopped {};  // ends the parse when the owner goes away
    void run(std::unique_ptr<Reader> reader, const std::string& source);
    void hand_over(Batch& batch);

    std::mutex mutex_;
    std::condition_variable ready_;  // to the owner: a batch, the end or a failure
    std::condition_variable room_;   // to the worker: a batch was taken, or stop
    std::deque<Batch> batches_;
    bool finished_ = false;
    std::exception_ptr error_;
    bool stop_ = false;

    Batch current_;  // the owner's
    size_t next_ = 0;
    std::thread worker_;  // last: started once the rest exists
};

}  // namespace orn::Updater
