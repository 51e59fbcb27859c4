// The project version embedded in every binary that links this library, and
// the reader that finds it in any file on disk (a downloaded updater too).
//
// The record is 16 marker bytes followed by the four 16-bit version parts,
// little-endian, most significant part first.
#include <fcntl.h>
#include <string.h>

#include <cerrno>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace orn {

namespace {

constexpr size_t kMarkerSize = 16;
constexpr size_t kRecordSize = kMarkerSize + 8;

#define ZYT_LE16(v) \
    static_cast<unsigned char>((v)&0xFF), static_cast<unsigned char>(((v) >> 8) & 0xFF)

#if defined(__has_attribute)
#if __has_attribute(retain)
#define ZYT_KEEP __attribute__((used, retain))
#endif
#endif
#ifndef ZYT_KEEP
#define ZYT_KEEP __attribute__((used))
#endif

// Arbitrary bytes that no compiler or linker produces by accident.
alignas(8) ZYT_KEEP const unsigned char kVersionRecord[kRecordSize] = {0xC7,
                                                                       0x3E,
                                                                       'Z',
                                                                       'Y',
                                                                       'T',
                                                                       0x1D,
                                                                       'v',
                                                                       'e',
                                                                       'r',
                                                                       0x00,
                                                                       0x95,
                                                                       0x4B,
                                                                       0xE2,
                                                                       0x08,
                                                                       0x6F,
                                                                       0xA1,
                                                                       ZYT_LE16(ZYT_VERSION_MAJOR),
                                                                       ZYT_LE16(ZYT_VERSION_MINOR),
                                                                       ZYT_LE16(ZYT_VERSION_PATCH),
                                                                       ZYT_LE16(ZYT_VERSION_BUILD)};

#undef ZYT_LE16

// The marker is taken from the record itself at run time; a copy of it as a
// constant elsewhere in the binary would be found instead of the record.
std::vector<unsigned char> marker() {
    const volatile unsigned char* record = kVersionRecord;
    std::vector<unsigned char> m(kMarkerSize);
    for (size_t i = 0; i < kMarkerSize; ++i) m[i] = record[i];
    return m;
}

uint64_t decode_version(const unsigned char* parts) {
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 16) | (parts[2 * i] | (parts[2 * i + 1] << 8));
    return v;
}

int read_some(int fd, unsigned char* buffer, size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, buffer, n);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

// Offset of the first record in the file, its version parts copied to
// `parts`; -1 when there is none or the file cannot be read.
int64_t find_record(int fd, unsigned char* parts) {
    const std::vector<unsigned char> needle = marker();
    constexpr size_t kChunk = 1 << 20;
    std::vector<unsigned char> buffer(kChunk + kRecordSize);
    size_t kept = 0;     // bytes carried over from the previous chunk
    int64_t offset = 0;  // file offset of buffer[0]
    for (;;) {
        int n = read_some(fd, buffer.data() + kept, kChunk);
        if (n <= 0) return -1;
        size_t len = kept + static_cast<size_t>(n);
        void* hit = ::memmem(buffer.data(), len, needle.data(), needle.size());
        size_t keep_from = len > kRecordSize - 1 ? len - (kRecordSize - 1) : 0;
        if (hit) {
            size_t at = static_cast<unsigned char*>(hit) - buffer.data();
            if (at + kRecordSize <= len) {
                ::memcpy(parts, buffer.data() + at + kMarkerSize, 8);
                return offset + static_cast<int64_t>(at);
            }
            keep_from = at;  // the version parts are in the next chunk
        }
        kept = len - keep_from;
        offset += static_cast<int64_t>(keep_from);
        ::memmove(buffer.data(), buffer.data() + keep_from, kept);
    }
}

}  // namespace

uint64_t version_of_file(const PathString& path) {
    if (path.empty()) return 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    unsigned char parts[8];
    return find_record(fd.get(), parts) >= 0 ? decode_version(parts) : 0;
}

std::string version_record(uint64_t version) {
    std::vector<unsigned char> m = marker();
    std::string record(m.begin(), m.end());
    for (int i = 3; i >= 0; --i) {
        const unsigned part = static_cast<unsigned>(version >> (16 * i)) & 0xFFFF;
        record += static_cast<char>(part & 0xFF);
        record += static_cast<char>(part >> 8);
    }
    return record;
}

bool stamp_version(const PathString& path, uint64_t version) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return false;
    unsigned char parts[8];
    const int64_t at = find_record(fd.get(), parts);
    if (at < 0) return false;
    const std::string record = version_record(version);
    const ssize_t n = ::pwrite(fd.get(), record.data() + kMarkerSize, 8, at + kMarkerSize);
    return n == 8 && ::close(fd.release()) == 0;
}

uint64_t own_version() {
    // The running image holds the record as its file had it, a stamped copy
    // included: read it there rather than search the file (megabytes) at
    // every start. Volatile, so that the compiler's constant is not used.
    const volatile unsigned char* record = kVersionRecord;
    unsigned char parts[8];
    for (size_t i = 0; i < 8; ++i) parts[i] = record[kMarkerSize + i];
    return decode_version(parts);
}

}  // namespace orn
