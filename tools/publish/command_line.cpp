/*
 * Turns the argument list into a CommandLine, throwing std::invalid_argument with a message for
 * the user at the first argument it cannot accept. The keygen form is recognised by its first word
 * and handled apart; otherwise a single loop takes options in any order, first those without a
 * value and then pairs of option and value. Numbers pass through strict helpers, and the bulk
 * request size is also held to the server's own constants. Whether the required options were given
 * is not checked here.
 */
#include "command_line.h"

#include <charconv>
#include <stdexcept>

#include "server/bulk_limits.h"

namespace orn::Publish {

namespace {

// Parses an unsigned decimal number that must fill the whole text. The option name is passed in
// only for the error message.
uint64_t parse_number(const std::string& option, const std::string& text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Each condition covers a different bad input: ec reports text that does not start with a
    // digit, including a sign or a space, and values over 64 bits. The end pointer catches
    // trailing characters, so "12k" is refused instead of being read as 12.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw std::invalid_argument(option + " needs a non-negative whole number, not \"" + text +
                                    "\"");
    }
    return value;
}

// The catalogue's bulk request size: zyt_server refuses more ids, or a
// longer body, in one request, and clients would fail every bulk download.
uint64_t parse_request_files(const std::string& option, const std::string& text) {
    const uint64_t files = parse_number(option, text);
    // Checked before the body size is computed, so bulk_body_size() is called only with a count
    // within the server's limit.
    if (files == 0 || files > Server::kBulkMaxIds) {
        throw std::invalid_argument(
            option + " must be from 1 to " + std::to_string(Server::kBulkMaxIds) +
            ", the most ids zyt_server accepts in one bulk request, not " + text);
    }
    // The count alone is not enough: the request body for that many ids must fit the server's byte
    // limit as well.
    if (Server::bulk_body_size(files) > Server::kBulkMaxBody) {
        throw std::invalid_argument(option + " " + text + ": a bulk request body of " +
                                    std::to_string(Server::bulk_body_size(files)) +
                                    " bytes is over zyt_server's limit of " +
                                    std::to_string(Server::kBulkMaxBody));
    }
    return files;
}

}  // namespace

// The limits in this text are typed out, not taken from the constants. A change to
// Server::kBulkMaxIds or to the 36500-day bound in parse_command_line() needs a matching edit
// here. The text ends with its own line break.
std::string usage_text() {
    return R"(Usage: zyt_publish --store DIR --branch NAME --release DIR --metadata FILE [options]
       zyt_publish keygen --out FILE

Publishes a release into an update store: every file as a content-addressed
object, the version's zipdb, and the branch catalogue with the version added
(or replaced when the same version is published again).

Required:
  --store DIR               the store: DIR/objects/<2 hex>/<sha256>, DIR/versions/<branch>
  --branch NAME             the branch catalogue to update (A-Z a-z 0-9 _ . -)
  --release DIR             one folder per module; in each, one folder per part:
                            common, arch_<arch> (e.g. arch_x86_64, arch_linux_x86_64),
                            lang_<lang> (e.g. lang_EN); files below them as installed
  --metadata FILE           JSON object describing the version:
                              "version"            product version, 1-4 numbers 0-65535
                                                   joined by dots (required)
                              "launch"             program started after an update, a
                                                   release file name (required)
                              "exclusive_modules"  groups of modules of which at most
                                                   one is installed: [["hd", "sd"]]
                              "changelog_url"      http(s) page with the version's changes
                              "timestamp"          release time, YYYY-MM-DDTHH:MM:SSZ in UTC
                                                   (default: now)

Catalogue:
  --download-url URL        a download server base URL ending in /; repeat for several.
                            Required for a new catalogue; replaces the previous list
  --bulk-max-file-size N    largest file fetched in bulk requests, bytes
  --bulk-max-request-files N  most files in one bulk request (1 to 4096, what
                            zyt_server accepts)
  --bulk-max-request-bytes N  most bytes in one bulk request
                            (limits not given keep their previous values)
  --max-versions N          keep only the newest N versions in the catalogue
  --updater FILE            publish an updater build as the catalogue's updater entry
  --updater-arch ARCH       its architecture (x86_64, linux_x86_64, ...)
  --updater-version X.Y.Z.W its version; entries of other architectures with
                            another version are dropped

Signing:
  --sign-key FILE           sign the branch catalogue with this secret key; the
                            signature goes to DIR/versions/<branch>.sig
  --expires-days N          the catalogue is valid for N days from now (default 30,
                            at most 36500); updaters that verify refuse it after that

  keygen --out FILE         make an Ed25519 key pair: the secret key goes to FILE
                            (created with mode 0600, never overwritten), the public
                            key is printed in hex, for ZYT_TRUSTED_KEYS or an
                            installation's Config/trusted_keys.txt

Other:
  --level N                 gzip level 1-9 for objects (default 9)
  --verify-existing         inflate and hash every object already in the store
                            before reusing it; a damaged one is written again
  --help                    this text

Objects are gzip-compressed when that makes them smaller (and always when shorter
than 2 bytes). An existing object is reused when its size fits its content (with
--verify-existing: when its content hashes to its id), else written again. One
publication at a time holds DIR/.lock; another one waits for it, saying so on
standard error. Nothing is written when the release has a file name that could
leave an installation folder (absolute, "..", "." or empty segments, backslash,
colon, control characters, invalid UTF-8) or that the updater keeps for itself
(autoupdate.dat and its -journal/-wal/-shm, autoupdate.cfg, the autoupdate_log
files, zyt_local_source.txt, Config/trusted_keys.txt, _downloads/, _backup.NNN/,
in any case), a symbolic link or a special file.

Exit status: 0 published, 1 failed (the reason on standard error).
)";
}

// Later options override earlier ones, except --download-url, which collects its values. A failure
// leaves nothing behind, since the result is returned only at the end.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    // An alias into cl, so everything stored through it is part of the returned value.
    PublishOptions& o = cl.options;
    // Only the first argument can select this form; "keygen" in an option's place later on is
    // reported as unexpected.
    if (!args.empty() && args[0] == "keygen") {
        cl.keygen = true;
        // Exactly three words are accepted, so publishing options cannot be mixed in and silently
        // ignored.
        if (args.size() != 3 || args[1] != "--out")
            throw std::invalid_argument("keygen needs exactly --out FILE");
        cl.key_out = to_native(args[2]);
        return cl;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this flag, so a bad argument later in the list still throws
            // and the help is not shown.
            cl.help = true;
            continue;
        }
        // Flags without a value have to be handled before the value is fetched below, or they
        // would swallow the next argument.
        if (arg == "--verify-existing") {
            o.verify_existing = true;
            continue;
        }
        // With position 0, rfind tests only the start of the argument. A stray word or a
        // single-dash option such as "-x" stops here.
        if (arg.rfind("--", 0) != 0) throw std::invalid_argument("Unexpected argument: " + arg);
        // This comes before the name is looked up, so an unknown option at the end of the line is
        // reported as lacking a value.
        if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
        // Advances i past the value, so the loop does not see it as an option. The value is taken
        // as it stands, even with leading dashes: "--store --branch" makes "--branch" the store.
        const std::string& value = args[++i];
        if (arg == "--store") {
            o.store = to_native(value);
        } else if (arg == "--branch") {
            o.branch = value;
        } else if (arg == "--release") {
            o.release_dir = to_native(value);
        } else if (arg == "--metadata") {
            o.metadata_file = to_native(value);
        } else if (arg == "--download-url") {
            o.download_urls.push_back(value);
        } else if (arg == "--bulk-max-file-size") {
            o.max_file_size = parse_number(arg, value);
        } else if (arg == "--bulk-max-request-files") {
            o.max_request_files = parse_request_files(arg, value);
        } else if (arg == "--bulk-max-request-bytes") {
            o.max_request_bytes = parse_number(arg, value);
        } else if (arg == "--max-versions") {
            // 0 is accepted and means no pruning, as update_catalogue() treats it.
            o.max_versions = parse_number(arg, value);
        } else if (arg == "--updater") {
            o.updater_file = to_native(value);
        } else if (arg == "--updater-arch") {
            o.updater_arch = value;
        } else if (arg == "--updater-version") {
            o.updater_version = value;
        } else if (arg == "--sign-key") {
            o.sign_key = to_native(value);
        } else if (arg == "--expires-days") {
            o.expires_days = parse_number(arg, value);
            // 36500 itself passes and 36501 is refused.
            if (o.expires_days > 36500)
                throw std::invalid_argument(arg + " must be at most 36500, not " + value);
        } else if (arg == "--level") {
            uint64_t level = parse_number(arg, value);
            // The range is tested on the 64-bit value, before narrowing. A direct cast could turn
            // 4294967302 into 6 and let it pass as a valid level.
            o.level = level > 9 ? 0 : static_cast<int>(level);  // 0 is refused with the range
        } else {
            throw std::invalid_argument("Unknown option: " + arg);
        }
    }
    return cl;
}

}  // namespace orn::Publish
