/*
 * Creates, reads and uses libsodium signing keys that are kept on disk as hex text. Each public
 * function initialises libsodium first and holds the secret in a LoadedKey on its own stack, so
 * the destructor wipes it on return and on a throw alike. Making a pair writes the secret to a new
 * file and returns only the public half; the other two functions load that file again on every
 * call, and no key is cached between calls.
 */
#include "signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/streams.h"
#include "platform/unique_fd.h"

namespace orn::Publish {

namespace {

using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

// sodium_init() returns 1 when the library is already initialised, so only a negative result is a
// failure and repeated calls are fine.
void init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// sodium_bin2hex also writes a terminating NUL, hence the extra character that pop_back() drops:
// 32 bytes need a buffer of 65 and give 64 digits.
std::string to_hex(const unsigned char* data, size_t n) {
    std::string hex(2 * n + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, n);
    hex.pop_back();
    return hex;
}

// Wiped when it goes out of scope, so the key does not linger in memory.
struct LoadedKey {
    SecretKey key;
    ~LoadedKey() { sodium_memzero(key.data(), key.size()); }
};

// Fills the caller's LoadedKey in place, so even a half-decoded key is wiped by its destructor
// when this throws.
void load_secret_key(const PathString& file, LoadedKey& out) {
    std::string text = read_file_prefix(file, 1024);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t length = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, sodium_hex2bin reports success even when it stops at a
    // character that is not a hex digit. Comparing `end` with the end of the text is what rejects
    // 127 digits followed by an "x".
    const bool ok = text.size() == 2 * out.key.size() &&
                    sodium_hex2bin(out.key.data(), out.key.size(), text.data(), text.size(),
                                   nullptr, &length, &end) == 0 &&
                    length == out.key.size() && end == text.data() + text.size();
    sodium_memzero(text.data(), text.size());
    if (!ok) throw std::runtime_error(path_utf8(file) + " is not a signing key file");
}

}  // namespace

std::string generate_key_pair(const PathString& secret_file) {
    init();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    LoadedKey sk;
    crypto_sign_keypair(pk.data(), sk.key.data());
    // Created private from the start: a secret key is never readable by
    // others, not even for a moment, and an existing file is never replaced.
    UniqueFd fd(::open(secret_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        throw std::runtime_error("Can't create " + path_utf8(secret_file) + ": " +
                                 std::strerror(errno));
    }
    std::string text = to_hex(sk.key.data(), sk.key.size()) + "\n";
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    // The expected count is 2 * 64 + 1 = 129 bytes, and a short write counts as a failure. The
    // partial file is removed, since O_EXCL would otherwise make a retry at the same path fail.
    if (written != static_cast<ssize_t>(2 * sk.key.size() + 1) || ::fsync(fd.get()) != 0) {
        ::unlink(secret_file.c_str());
        throw std::runtime_error("Can't write " + path_utf8(secret_file));
    }
    return to_hex(pk.data(), pk.size());
}

std::string public_key_of(const PathString& secret_file) {
    init();
    LoadedKey sk;
    load_secret_key(secret_file, sk);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    // A libsodium secret key carries its public key in the second half, so this is a copy and not
    // a derivation.
    crypto_sign_ed25519_sk_to_pk(pk.data(), sk.key.data());
    return to_hex(pk.data(), pk.size());
}

std::string sign_detached(const PathString& secret_file, std::string_view message) {
    init();
    LoadedKey sk;
    load_secret_key(secret_file, sk);
    std::array<unsigned char, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.key.data());
    return to_hex(sig.data(), sig.size()) + "\n";
}

}  // namespace orn::Publish
