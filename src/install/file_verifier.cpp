#include "install/file_verifier.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "install/installed_name.h"

namespace orn::Updater {

namespace {

// Hashing reads through one fixed buffer so memory does not grow with file
// size; a quarter MiB keeps the read calls few without hurting latency.
constexpr uint32_t kHashChunk = 0x40000;

}  // namespace

FileVerifier::FileVerifier(Controller& controller, BaseTree& tree)
    : controller_(controller), tree_(tree) {}

FileVerifier::Look FileVerifier::examine(const std::string& name, uint64_t size,
                                         uint64_t& filetime) {
    controller_.sleep(0);
    if (!is_installable_name(name)) return Look::changed;
    // The leaf is not followed, so a link is no file here.
    return judge(tree_.get().stat(name), size, filetime);
}

FileVerifier::Look FileVerifier::judge(const InstallTree::Entry& now, uint64_t size,
                                       uint64_t& filetime) {
    if (now.kind != InstallTree::Kind::file || now.size != size) return Look::changed;
    if (filetime != 0 && filetime == now.filetime) return Look::trusted;
    filetime = now.filetime;
    return Look::hash;
}

std::unique_ptr<Reader> FileVerifier::open(const std::string& name) {
    try {
        return tree_.get().open_read(name);
    } catch (const std::runtime_error&) {
        return nullptr;  // unreadable: changed
    }
}

bool FileVerifier::check_file(const std::string& name, uint64_t size, uint64_t& filetime,
                              const std::string& hash) {
    uint64_t now = filetime;
    switch (examine(name, size, now)) {
        case Look::changed:
            return false;
        case Look::trusted:
            return true;
        case Look::hash:
            break;
    }
    if (!check_hash(name, hash)) return false;
    filetime = now;
    return true;
}

bool FileVerifier::check_hash(const std::string& name, const std::string& hash) {
    if (!is_installable_name(name)) return false;
    try {
        const std::unique_ptr<Reader> reader = tree_.get().open_read(name);
        return hash_of(*reader) == hash;
    } catch (const std::runtime_error&) {
        // Unreadable counts as changed; a cancel is no runtime_error and passes.
        return false;
    }
}

std::string FileVerifier::hash_of(Reader& reader) {
    NullWriter sink;
    return hash_of(reader, sink, UINT64_MAX);
}

std::string FileVerifier::hash_of(Reader& reader, Writer& copy, uint64_t limit) {
    Sha256Writer hasher(copy);
    // Left uninitialised: most installed files are far smaller than it.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kHashChunk);
    for (uint64_t left = limit; left > 0;) {
        controller_.sleep(0);
        const uint32_t n =
            reader.read(buffer.get(), static_cast<uint32_t>(std::min<uint64_t>(kHashChunk, left)));
        if (n == 0) break;
        hasher.write(buffer.get(), n);
        left -= n;
    }
    return hasher.hex_digest();
}

}  // namespace orn::Updater
