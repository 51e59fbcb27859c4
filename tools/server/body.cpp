#include "body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orn::Server {

void Body::add_bytes(std::string bytes) {
    size_ += bytes.size();
    Part part;
    part.size = bytes.size();
    part.bytes = std::move(bytes);
    parts_.push_back(std::move(part));
}

void Body::add_file(PathString path, uint64_t size) {
    size_ += size;
    Part part;
    part.path = std::move(path);
    part.size = size;
    parts_.push_back(std::move(part));
}

size_t Body::read(char* buffer, size_t n) {
    while (current_ < parts_.size()) {
        Part& part = parts_[current_];
        const uint64_t left = part.size - offset_;
        if (left == 0) {
            reader_.reset();
            ++current_;
            offset_ = 0;
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, n));
        size_t got = 0;
        if (part.path.empty()) {
            std::memcpy(buffer, part.bytes.data() + offset_, want);
            got = want;
        } else {
            if (!reader_) {
                reader_ = std::make_unique<FileReader>(part.path);
            }
            const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(want, 1u << 20));
            got = reader_->read(buffer, chunk);
            if (got == 0) {
                throw std::runtime_error("file shrank while being sent: " + path_utf8(part.path));
            }
        }
        offset_ += got;
        return got;
    }
    return 0;
}

}  // namespace orn::Server
