/*
 * Gathers the trusted public keys and decides whether the text of a catalogue may be used.
 * Built-in keys and those of the installation's key file form one list, and a signature by one of
 * them is enough. The signature is checked over the raw bytes before anything is parsed, and only
 * then are branch, serial and expiry compared with what the caller passes in. A refusal is
 * returned as a verdict with a reason, whereas a malformed key throws.
 */
#include "catalogue/catalogue_verifier.h"

#include <sodium.h>

#include <stdexcept>

#include "build_config.h"
#include "config/json.h"
#include "platform/file_system.h"
#include "platform/streams.h"

namespace orn::Updater {

namespace {

// Decodes exactly `out.size()` bytes of hex; false for anything else.
template <size_t N>
bool decode_hex(std::string_view hex, std::array<unsigned char, N>& out) {
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin reports success even when it stops early at a character
    // that isn't hex. For a 64-digit key with a "g" at index 10 it returns 0 with 5 bytes decoded,
    // so the length and end checks are what reject it.
    return hex.size() == 2 * N &&
           sodium_hex2bin(out.data(), N, hex.data(), hex.size(), nullptr, &length, &end) == 0 &&
           length == N && end == hex.data() + hex.size();
}

// Text of blanks alone must return early, because substr with npos would throw. Stripping "\r"
// lets key files with Windows line ends work, as lines are split at "\n" only.
std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Calling this before each verification is harmless: sodium_init returns 1 when the library is
// already set up, and only a negative result is a failure.
void init_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

// A line may hold several keys. "#" starts a comment only as the first character of a line; after
// a key it counts as a word and is refused. One bad word throws, so no partial list is returned.
std::vector<PublicKey> CatalogueVerifier::parse_keys(std::string_view text) {
    std::vector<PublicKey> keys;
    size_t at = 0;
    int line_number = 0;
    while (at < text.size()) {
        ++line_number;
        size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line = trim(text.substr(at, line_end - at));
        at = line_end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t start = 0;
        // Each pass moves start beyond the separator found. At the end of the line it becomes size
        // + 1, which ends the loop; a trailing separator merely yields one empty word, skipped
        // below.
        while (start <= line.size()) {
            size_t end = line.find_first_of(";, \t", start);
            if (end == std::string_view::npos) end = line.size();
            std::string_view word = line.substr(start, end - start);
            start = end + 1;
            if (word.empty()) continue;
            PublicKey key;
            if (!decode_hex(word, key))
                throw std::invalid_argument(
                    "line " + std::to_string(line_number) +
                    ": Not a public key (64 hex digits): " + printable(word.substr(0, 80)));
            keys.push_back(key);
        }
    }
    return keys;
}

// The key file adds to the built-in keys and can't remove one; a missing file is no error.
CatalogueVerifier CatalogueVerifier::with_key_file(const PathString& key_file,
                                                   UnsignedCatalogues policy) {
    std::vector<PublicKey> keys = parse_keys(ZYT_TRUSTED_KEYS);
    if (path_exists(key_file)) {
        std::vector<PublicKey> more;
        // parse_keys knows only the line number, so the path is put in front here. Built-in keys
        // are parsed outside this block, and their errors name no file.
        try {
            more = parse_keys(read_file_prefix(key_file, 1 << 16));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(printable(path_utf8(native_separators(key_file))) + ", " +
                                        e.what());
        }
        keys.insert(keys.end(), more.begin(), more.end());
    }
    return CatalogueVerifier(std::move(keys), policy);
}

CatalogueVerdict CatalogueVerifier::verify(std::string_view catalogue, std::string_view signature,
                                           const std::string& branch, uint64_t highest_serial,
                                           int64_t now) const {
    CatalogueVerdict verdict;
    // Without keys the policy alone decides: signature, branch, serial and expiry are not looked
    // at, and the claims are not filled in.
    if (!enabled()) {
        verdict.accepted = unsigned_policy_ == UnsignedCatalogues::accepted;
        if (!verdict.accepted) verdict.reason = "no trusted key to verify it with";
        return verdict;
    }
    init_sodium();
    std::array<unsigned char, crypto_sign_BYTES> sig;
    if (!decode_hex(trim(signature), sig)) {
        verdict.reason = "no valid signature";
        return verdict;
    }
    bool signed_by_trusted_key = false;
    for (const PublicKey& key : keys_) {
        signed_by_trusted_key =
            crypto_sign_verify_detached(sig.data(),
                                        reinterpret_cast<const unsigned char*>(catalogue.data()),
                                        catalogue.size(), key.data()) == 0;
        if (signed_by_trusted_key) break;
    }
    if (!signed_by_trusted_key) {
        verdict.reason = "not signed by a trusted key";
        return verdict;
    }

    CatalogueClaims& c = verdict.claims;
    try {
        JsonRoot root = parse_json(std::string(catalogue));
        c.branch = json_string(json_child(root.get(), kCatalogueBranchKey));
        c.serial = json_require_uint64(json_child(root.get(), kCatalogueSerialKey));
        const uint64_t expires = json_require_uint64(json_child(root.get(), kCatalogueExpiresKey));
        // A plain cast of a value above INT64_MAX would turn negative and make the catalogue look
        // long expired.
        c.expires = expires > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(expires);
    } catch (const JsonError& e) {
        verdict.reason =
            std::string("signed, but without a usable branch, serial or expiry: ") + e.what();
        return verdict;
    }
    // The first failing check supplies the reason. With 7 accepted before, serial 7 passes again
    // and 6 is refused; a catalogue is already expired in the very second named by its expiry.
    if (c.branch != branch) {
        verdict.reason = "it belongs to branch \"" + c.branch + "\", not \"" + branch + "\"";
    } else if (c.serial < highest_serial) {
        verdict.reason = "serial " + std::to_string(c.serial) +
                         " is older than the accepted serial " + std::to_string(highest_serial);
    } else if (now >= c.expires) {
        verdict.reason =
            "it expired at " + std::to_string(c.expires) + " (now " + std::to_string(now) + ")";
    } else {
        verdict.accepted = true;
    }
    return verdict;
}

}  // namespace orn::Updater
