/*
 * Turns names taken from requests into open files of a store folder. Character checks come first:
 * object_name and catalogue_name build a relative path only from an id or branch that passes them,
 * and parse_bulk_body applies the same id check to the entries of a form body. Opening then starts
 * from a descriptor of the root folder, tries a single kernel call, falls back to a walk folder by
 * folder, and ends in regular_file, which drops whatever is not a regular file. The resulting
 * StoreFile carries descriptor and size to read_whole.
 */
#include "store.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/streams.h"

namespace orn::Server {

bool is_object_id(std::string_view id) {
    if (id.size() != 64) {
        return false;
    }
    for (char c : id) {
        // Capitals are refused, so an id has one spelling and parse_bulk_body can find duplicates
        // by plain string comparison.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_branch_name(std::string_view name) {
    // The loop below lets dots through, as in "release-1.2_x", so a double dot has to be caught
    // here.
    if (name.empty() || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parameter is unsigned so that bytes from 0x80 up compare as large values; as signed chars
// they would be negative and count as below 0x20.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

}  // namespace

bool has_control_character(std::string_view raw_path) {
    for (size_t i = 0; i < raw_path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw_path[i]);
        // An escape needs two hex digits after the percent sign; "%0" at the end or "%zz" is taken
        // as literal characters. "%0a" gives 0 * 16 + 10 = 10, a control character. Decoding is
        // done once: "%250a" yields a percent sign, then "0" and "a".
        if (c == '%' && i + 2 < raw_path.size() && hex_value(raw_path[i + 1]) >= 0 &&
            hex_value(raw_path[i + 2]) >= 0) {
            c = static_cast<unsigned char>(hex_value(raw_path[i + 1]) * 16 +
                                           hex_value(raw_path[i + 2]));
            i += 2;
        }
        if (is_control(c)) {
            return true;
        }
    }
    return false;
}

namespace {

// "object_id[]", with the brackets possibly percent-encoded (either case).
bool is_id_field(std::string_view key) {
    if (key == "object_id[]") {
        return true;
    }
    // 15 is the 9 characters of "object_id" plus two escapes of 3 each.
    if (key.size() != 15 || key.substr(0, 9) != "object_id") {
        return false;
    }
    std::string rest(key.substr(9));
    for (char& c : rest) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return rest == "%5B%5D";
}

}  // namespace

std::vector<std::string> parse_bulk_body(std::string_view body) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    // The bound includes body.size() so that an empty last field is still visited and skipped; the
    // step to end + 1 then ends the loop. An empty body takes this path once and gives no ids.
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view field = body.substr(pos, end - pos);
        pos = end + 1;
        if (field.empty()) {
            continue;
        }
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) {
            throw BadRequest("field without value");
        }
        if (!is_id_field(field.substr(0, eq))) {
            throw BadRequest("unexpected field");
        }
        const std::string_view id = field.substr(eq + 1);
        if (!is_object_id(id)) {
            throw BadRequest("malformed object id");
        }
        // The set only decides whether an id is new; the vector keeps the order of first
        // appearance.
        if (seen.emplace(id).second) {
            ids.emplace_back(id);
        }
    }
    return ids;
}

std::string bulk_record_header(std::string_view id, uint32_t length) {
    std::string header = "BULK";
    header += id;
    // Lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        header += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return header;
}

std::string Store::object_name(std::string_view id) {
    // A logic_error, not BadRequest: callers must have checked the id before asking for its path.
    if (!is_object_id(id)) {
        throw std::logic_error("object path of an invalid id");
    }
    return "objects/" + std::string(id.substr(0, 2)) + "/" + std::string(id);
}

std::string Store::catalogue_name(std::string_view branch) {
    if (!is_branch_name(branch)) {
        throw std::logic_error("catalogue path of an invalid branch");
    }
    return "versions/" + std::string(branch);
}

namespace {

// O_NONBLOCK: a FIFO planted in the store must not hang the open.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::optional<StoreFile> regular_file(UniqueFd fd) {
    struct stat st {};
    // The check runs on the open descriptor, so type and size belong to the very file that will be
    // read, even if its name is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return StoreFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

// The whole name in one call, no link followed and nothing outside `dir`
// reached. Null with errno ENOSYS where the kernel (or a filter in front of
// it) does not know the call.
UniqueFd open_in_one_call(int dir, const std::string& name) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(kFileFlags);
    // O_NOFOLLOW covers only the last component; these flags extend the refusal of links to the
    // folders on the way and reject a path that climbs above dir.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // A seccomp filter that does not know the call answers EPERM.
    if (errno == EPERM) errno = ENOSYS;
    return UniqueFd();
#else
    (void)dir;
    (void)name;
    errno = ENOSYS;
    return UniqueFd();
#endif
}

// Folder by folder, each opened relative to its real parent.
UniqueFd open_walking(int root, std::string_view name) {
    UniqueFd dir;
    for (;;) {
        const int at = dir ? dir.get() : root;
        const size_t slash = name.find('/');
        const std::string part(name.substr(0, slash));
        if (slash == std::string_view::npos) {
            return UniqueFd(::openat(at, part.c_str(), kFileFlags));
        }
        UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return UniqueFd();
        }
        // The next folder had to be opened relative to the old one, so dir is replaced only now.
        dir = std::move(next);
        name.remove_prefix(slash + 1);
    }
}

}  // namespace

UniqueFd Store::open_root() const {
    // O_PATH gives a handle that serves only as a starting point for lookups. O_NOFOLLOW is left
    // out because the root itself may be a link.
    return UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<StoreFile> Store::open(std::string_view name, Lookup lookup) const {
    const UniqueFd root = open_root();
    return open_in(root, name, lookup);
}

std::optional<StoreFile> Store::open_in(const UniqueFd& root, std::string_view name,
                                        Lookup lookup) {
    if (!root) {
        return std::nullopt;
    }
    // A bulk stream opens every object twice: one call instead of one per
    // folder keeps the server's share of the CPU small.
    if (lookup == Lookup::one_call) {
        UniqueFd fd = open_in_one_call(root.get(), std::string(name));
        // Only ENOSYS leads to the walk. Other errors, such as a missing file or a link on the
        // way, are final, and regular_file turns the empty descriptor into nothing.
        if (fd || errno != ENOSYS) {
            return regular_file(std::move(fd));
        }
    }
    return regular_file(open_walking(root.get(), name));
}

std::optional<uint64_t> Store::file_size(const PathString& path) {
    uint64_t size = 0;
    if (!is_regular_file(path) || !get_file_info(path, &size, nullptr)) {
        return std::nullopt;
    }
    return size;
}

std::string Store::read_whole(const PathString& path) {
    FileReader reader(path);
    return read_all(reader, std::numeric_limits<uint64_t>::max());
}

std::string Store::read_whole(const StoreFile& file) {
    std::string out(static_cast<size_t>(file.size), '\0');
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues at offset done. It leaves the
    // descriptor's own position alone, so the same StoreFile can be read again from its start.
    while (done < out.size()) {
        const ssize_t n =
            ::pread(file.fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw FileReadError(std::string("store file"), errno, os_error_text(errno));
        }
        // End of file before the recorded size: returning here would hand out the zero bytes the
        // string was filled with as content.
        if (n == 0) {
            throw std::runtime_error("store file shrank while being read");
        }
        done += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace orn::Server
