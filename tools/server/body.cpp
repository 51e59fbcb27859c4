/*
 * Queues memory and file parts, then copies them out as one continuous byte stream. The add
 * functions only record parts and sum their sizes; files are opened later, while reading. The read
 * position is the pair current_ and offset_, which read_part advances and read calls repeatedly
 * until the buffer is full or the parts run out.
 */
#include "body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/os_error.h"

namespace orn::Server {

void Body::add_bytes(std::string bytes) {
    size_ += bytes.size();
    Part part;
    // Taken before the move below, which leaves `bytes` without a dependable size.
    part.size = bytes.size();
    part.bytes = std::move(bytes);
    parts_.push_back(std::move(part));
}

void Body::add_file(const Store& store, std::string name, uint64_t size) {
    if (store_ && store_ != &store) throw std::invalid_argument("a body's files share one store");
    store_ = &store;
    size_ += size;
    Part part;
    part.file = true;
    part.name = std::move(name);
    part.size = size;
    parts_.push_back(std::move(part));
}

size_t Body::read(char* buffer, size_t n) {
    // Fills the buffer across parts: a bulk stream's small objects and
    // their headers then leave in a few large sends, not two small ones each.
    size_t total = 0;
    // With a 100-byte header, a 5000-byte file and a 4096-byte buffer, the first call returns 100
    // + 3996 bytes and the next the remaining 1004.
    while (total < n) {
        size_t got = 0;
        try {
            got = read_part(buffer + total, n - total);
        } catch (...) {
            // What was read goes first; the next call meets the error again.
            if (total > 0) return total;
            throw;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

size_t Body::read_part(char* buffer, size_t n) {
    while (current_ < parts_.size()) {
        Part& part = parts_[current_];
        const uint64_t left = part.size - offset_;
        // Empty parts are skipped here too, so a result of 0 means the end of the body. Resetting
        // file_ closes the finished file before another is opened.
        if (left == 0) {
            file_.reset();
            ++current_;
            offset_ = 0;
            continue;
        }
        // The minimum is taken in 64 bits, so a file larger than size_t can hold is not truncated
        // before the comparison.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, n));
        size_t got = 0;
        if (!part.file) {
            std::memcpy(buffer, part.bytes.data() + offset_, want);
            got = want;
        } else {
            if (!file_) {
                if (!root_) root_ = store_->open_root();
                file_ = Store::open_in(root_, part.name);
                if (!file_) {
                    throw std::runtime_error("store file gone before it was sent: " + part.name);
                }
            }
            ssize_t r = 0;
            do {
                r = ::read(file_->fd.get(), buffer, std::min<size_t>(want, 1u << 20));
            } while (r < 0 && errno == EINTR);
            if (r < 0) {
                throw FileReadError(part.name, errno, os_error_text(errno));
            }
            // At least one byte was asked for, so 0 can only mean that the file ended before its
            // announced size.
            if (r == 0) {
                throw std::runtime_error("file shrank while being sent: " + part.name);
            }
            got = static_cast<size_t>(r);
        }
        offset_ += got;
        return got;
    }
    return 0;
}

}  // namespace orn::Server
