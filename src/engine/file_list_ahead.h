// A file list parsed on the worker pool while the caller takes its entries
// in document order. Reading a module's list (inflating the member, the JSON
// and the checks of every name and hash) is about as much work as storing
// its rows; side by side, the caller's thread is left with the rows.
//
// The entries are exactly FileInfoParser's; a failure of the parse (or of
// the reader) reaches the caller from next() where the parser met it, after
// the entries before it. Memory stays bounded: the worker waits while a few
// batches are ready and untaken (a Channel). The destructor stops the parse
// at its next batch and waits for it. Every call comes from the owner's thread; the
// reader is used only by the worker, so its source must stay untouched
// until this object is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_info_parser.h"
#include "platform/channel.h"
#include "platform/streams.h"
#include "platform/task_sequence.h"

namespace orn::Updater {

class FileListAhead {
  public:
    using Info = FileInfoParser::Info;

    // Starts parsing at once. `source` names the list in error messages.
    // std::system_error when the pool can start no thread.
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
    static void parse(Reader& reader, const std::string& source, Channel<Batch>& batches);

    Channel<Batch> batches_;
    Batch current_;  // the owner's
    size_t next_ = 0;
    TaskSequence parser_;  // last: stopped before the channel goes
};

}  // namespace orn::Updater
