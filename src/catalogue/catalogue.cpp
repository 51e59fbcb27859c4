/*
 * Fetches the catalogue of a branch from a server, verifies it when trusted keys exist, and parses
 * it into the update information and download sources. fetch_update_info() tries servers in turn;
 * each attempt downloads the catalogue and its signature to files, then goes through
 * load_update_info(), which can also be called directly on a file. Verification compares the
 * serial with the highest one accepted so far and keeps the accepted claims for recording. A
 * refused catalogue is logged and the next server is tried.
 */
#include "catalogue/catalogue.h"

#include <ctime>
#include <stdexcept>

#include "build_config.h"
#include "config/json.h"
#include "db/accepted_catalogues.h"
#include "platform/file_system.h"
#include "platform/streams.h"
#include "platform/system_info.h"

namespace orn::Updater {

namespace {

// Passes at most `limit` bytes on; the server chooses the length of a
// catalogue, and an endless one must not fill the disk.
class CappedWriter : public Writer {
  public:
    // Private to this writer, so download() can tell the size limit from network and file errors.
    struct Exceeded {};
    CappedWriter(Writer& next, uint64_t limit) : next_(next), limit_(limit) {}
    void write(const void* data, uint64_t n) override {
        // `written_` never exceeds `limit_`, so the subtraction cannot wrap, as adding `n` could.
        // With a limit of 100 and 90 written, 10 more bytes pass and 11 throw before any of them
        // is forwarded.
        if (n > limit_ - written_) throw Exceeded{};
        written_ += n;
        next_.write(data, n);
    }

  private:
    Writer& next_;
    uint64_t limit_;
    uint64_t written_ = 0;
};

}  // namespace

Catalogue::Catalogue(Controller& controller, HttpClient& http, const InstallConfig& config,
                     const std::string& source_tag, const PathString& base_dir, InstallDb& db)
    : controller_(controller),
      http_(http),
      config_(config),
      source_tag_(source_tag),
      base_dir_(base_dir),
      db_(db) {}

// Removes the signature files of all attempts. Exceptions must stop here, since one leaving a
// destructor ends the program.
Catalogue::~Catalogue() {
    for (const PathString& file : signature_files_) {
        try {
            delete_file(file);
        } catch (const std::exception&) {
            // A temporary file left behind is no reason to fail the run's end.
        }
    }
}

// Splits the built-in list at semicolons and drops empty parts: "a;;b" gives a and b. The servers
// are appended, so a second call would list them twice.
void Catalogue::add_default_servers() {
    std::string list = ZYT_CATALOGUE_SERVERS;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) servers_.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

// Created on first use and then kept, so the base directory and the policy for unsigned catalogues
// must be set before that. Without a base directory the built-in keys are parsed directly;
// otherwise the key file's path is passed along.
const CatalogueVerifier& Catalogue::verifier() {
    if (!verifier_) {
        verifier_ = base_dir_.empty()
                        ? CatalogueVerifier(CatalogueVerifier::parse_keys(ZYT_TRUSTED_KEYS),
                                            unsigned_policy_)
                        : CatalogueVerifier::with_key_file(
                              join_path(base_dir_, to_native(kTrustedKeyFile)), unsigned_policy_);
        if (!verifier_->enabled() && !verifier_->refuses_everything())
            controller_.log_info("No trusted keys: catalogues are not verified");
    }
    return *verifier_;
}

// Stops before any request when the verifier could accept nothing, so the user learns how to add a
// key instead of seeing each server refused.
void Catalogue::require_trust_root() {
    if (!verifier().refuses_everything()) return;
    const std::string key_file =
        base_dir_.empty()
            ? std::string(kTrustedKeyFile)
            : path_utf8(native_separators(join_path(base_dir_, to_native(kTrustedKeyFile))));
    throw NoTrustedKey(
        "No trusted key: this updater only accepts signed catalogues and has no key to verify "
        "them with, so nothing was fetched. Add the publisher's public key: build the updater "
        "with -DZYT_TRUSTED_KEYS=<public key hex>, or run \"ZYT_updater init --key <public key "
        "hex>\" in the installation, or add the key as a line of " +
        printable(key_file));
}

// A configured URL is the only server asked; the built-in ones are not a fallback for it.
// Otherwise the shuffled list is tried until one succeeds. If all fail, the reasons are joined
// with "; " into one exception.
UpdateInfo& Catalogue::fetch_update_info(const std::string& branch, const PathString& file) {
    require_trust_root();
    const std::string path = catalogue_query(config_, source_tag_, branch);
    requested_branch_ = branch;
    failures_.clear();
    bool fetched = false;
    if (config_.update_url.empty()) {
        shuffle(servers_, [this] { return controller_.next_random(); });
        for (const auto& server : servers_) {
            if ((fetched = fetch_from(server, path, file))) break;
        }
    } else {
        fetched = fetch_from(config_.update_url, path, file);
    }
    if (!fetched) {
        std::string message = "No catalogue server answered:";
        if (failures_.empty()) message += " none is configured";
        for (size_t i = 0; i < failures_.size(); ++i)
            message += (i == 0 ? " " : "; ") + failures_[i];
        throw std::runtime_error(message);
    }
    return update_info_;
}

// Returns 200 for a complete file, another status when the server gave one, and nothing when the
// content is too large. The data passes through the unpacker before the cap, so the limit counts
// unpacked bytes and a small compressed reply cannot grow past it.
std::optional<int> Catalogue::download(const std::string& url, const PathString& file) {
    FileWriter sink(file, FileWriter::create);
    CappedWriter cap(sink, kMaxCatalogueBytes);
    GunzipWriter gunzip(cap);
    try {
        int status = http_.request(url, gunzip, true, std::string());
        // Status 0 continues like 200 and is reported to the caller as 200.
        if (status != 200 && status != 0) return status;
        gunzip.finish();
    } catch (const CappedWriter::Exceeded&) {
        return std::nullopt;
    }
    sink.close();
    return 200;
}

// False means that the next server may be tried, with the reason added to `failures_`. Of the
// exceptions, only CatalogueRefused is turned into false; others leave the whole fetch.
bool Catalogue::fetch_from(const std::string& base, const std::string& path,
                           const PathString& file) {
    const std::string url = base + path;
    std::optional<int> status = download(url, file);
    if (status && *status != 200) {
        failures_.push_back(http_.failure_text());
        return false;
    }
    try {
        // Thrown inside the try block so that an oversized catalogue is logged and deleted like
        // any other refused one.
        if (!status)
            throw CatalogueRefused("larger than " + std::to_string(kMaxCatalogueBytes) + " bytes");
        if (verifier().enabled()) {
            // The signature sits beside the catalogue: same server, the name
            // of the branch with ".sig".
            const PathString sig = signature_path(file);
            // Noted before the download, so the destructor also removes a file that was only
            // partly written.
            signature_files_.push_back(sig);
            std::optional<int> sig_status =
                download(base + path.substr(0, path.find('?')) + ".sig", sig);
            if (!sig_status) throw CatalogueRefused("its signature is too large");
            if (*sig_status != 200)
                throw CatalogueRefused("no signature (" + http_.failure_text() + ")");
        }
        load_update_info(file, requested_branch_);
    } catch (const CatalogueRefused& e) {
        const std::string refusal =
            "Catalogue from " + HttpClient::host_of(url) + " refused: " + e.what();
        controller_.log_error("%s", refusal.c_str());
        failures_.push_back(refusal);
        delete_file(file);
        return false;
    }
    return true;
}

// Returns without claims when verification is off. Otherwise a missing signature file is passed on
// as an empty signature, and a verdict against the catalogue becomes CatalogueRefused.
void Catalogue::verify(const std::string& text, const PathString& file, const std::string& branch) {
    if (!verifier().enabled()) return;
    const std::string wanted = effective_branch(config_, branch);
    const PathString sig = signature_path(file);
    const std::string signature =
        path_exists(sig) ? read_file_prefix(sig, kMaxCatalogueBytes) : std::string();
    // An open database is asked directly; otherwise the serial is looked up through the base
    // directory.
    const uint64_t highest = db_.is_open()
                                 ? AcceptedCatalogues::highest_serial(db_.sql(), wanted)
                                 : AcceptedCatalogues::highest_serial_in(base_dir_, wanted);
    CatalogueVerdict verdict = verifier().verify(text, signature, wanted, highest,
                                                 static_cast<int64_t>(std::time(nullptr)));
    if (!verdict.accepted) throw CatalogueRefused(verdict.reason);
    accepted_ = verdict.claims;
    // The floor already stands (the launcher recorded it): no write.
    if (accepted_->serial > highest || db_.is_open()) record_at_acceptance();
}

void Catalogue::record_at_acceptance() {
    if (db_.is_open()) {
        record_accepted(db_.sql());
        return;
    }
    // Without a database file there is no installation yet; the applying
    // copy records the serial when it creates one.
    if (base_dir_.empty()) return;
    try {
        AcceptedCatalogues::record_in(base_dir_, accepted_->branch, accepted_->serial);
    } catch (const std::runtime_error& e) {
        // A launcher that may not write the installation (it is elevated
        // for that) still updates; the applying copy records it then.
        controller_.log_error(
            "Can't record the accepted catalogue serial %llu of %s in %s: %s",
            static_cast<unsigned long long>(accepted_->serial), accepted_->branch.c_str(),
            path_utf8(join_path(base_dir_, to_native(InstallDb::kFileName))).c_str(), e.what());
    }
}

// Reads, verifies and parses in that order, so refused text never reaches `update_info_`. The
// trust check is repeated here for callers that come with a file and skip the fetch.
UpdateInfo& Catalogue::load_update_info(const PathString& file, const std::string& branch) {
    require_trust_root();
    // One byte more than allowed tells a catalogue at the limit from a longer one.
    const std::string text = read_file_prefix(file, kMaxCatalogueBytes + 1);
    if (text.size() > kMaxCatalogueBytes)
        throw CatalogueRefused("larger than " + std::to_string(kMaxCatalogueBytes) + " bytes");
    // The bytes verified are the bytes parsed.
    verify(text, file, branch);
    JsonRoot root = parse_json(text);
    const std::string arch = architecture_name();
    UpdateInfoParse parsed = parse_update_info(root.get(), update_info_, arch, os_version());
    if (parsed.json_errors > 0)
        controller_.log_error("%d JSON errors in UpdateInfo", parsed.json_errors);
    if (parsed.updater_ignored) {
        controller_.log_error("Updater entry for %s ignored: its object id is not 64 hex digits",
                              arch.c_str());
    }
    download_sources_.servers = update_info_.download_urls;
    // Only this copy is shuffled; the list in `update_info_` keeps the catalogue's order.
    shuffle(download_sources_.servers, [this] { return controller_.next_random(); });
    download_sources_.bulk = update_info_.bulk;
    return update_info_;
}

// Does nothing until a catalogue has been verified and accepted, so a run without trusted keys
// records no serial.
void Catalogue::record_accepted(SQLite3& db) {
    if (accepted_) AcceptedCatalogues::record(db, accepted_->branch, accepted_->serial);
}

}  // namespace orn::Updater
