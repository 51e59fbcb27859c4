// The version catalogue of a run: the catalogue servers, the fetch with
// failover, the parsed UpdateInfo and the download servers it names
// (shuffled, so that players spread over them). Engine thread only.
//
// A catalogue is read only when it is at most kMaxCatalogueBytes and, with a
// trust root (catalogue_verifier.h), when its detached signature
// "<catalogue file>.sig" holds and its claims fit this installation. A
// fetched catalogue that fails either is treated like a server that does not
// answer: the reason is logged and the next server is asked. Without any
// trust root nothing is fetched or read (NoTrustedKey), unless the build
// allows unsigned catalogues.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue_verifier.h"
#include "catalogue/download_sources.h"
#include "config/install_config.h"
#include "config/update_info.h"
#include "controller/controller.h"
#include "db/install_db.h"
#include "net/http_client.h"
#include "platform/path.h"

namespace orn::Updater {

// The most a catalogue, or its signature, may hold once unpacked.
inline constexpr uint64_t kMaxCatalogueBytes = 65536;

// A catalogue that is too large or that the trust root refuses.
class CatalogueRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// No trusted key at all in a build that refuses unsigned catalogues: nothing
// may be fetched. The message says how to add a key.
class NoTrustedKey : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The installation's key file below its base directory.
inline constexpr const char* kTrustedKeyFile = installation_names::kTrustedKeys;

class Catalogue {
  public:
    // `config`, `source_tag` and `base_dir` are the engine's, read at each
    // fetch; the trusted key file is base_dir/Config/trusted_keys.txt. `db`
    // is where accepted serials are kept (read from the file when closed).
    Catalogue(Controller& controller, HttpClient& http, const InstallConfig& config,
              const std::string& source_tag, const PathString& base_dir, InstallDb& db);
    // Deletes the signature files this object fetched.
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Catalogue server base URLs, in the order they were added.
    std::vector<std::string>& servers() { return servers_; }
    // Appends the three built-in catalogue servers (a build setting).
    void add_default_servers();

    // NoTrustedKey when this build has no key to verify a catalogue with and
    // may not read unsigned ones; every fetch and load checks it first, and
    // the commands call it before anything else reaches a server.
    void require_trust_root();
    // Overrides the build's policy for the keyless case before the first
    // fetch. A seam for tests that serve unsigned catalogues
    // (UnsignedCatalogues::accepted); nothing outside the program reaches it.
    void set_unsigned_policy(UnsignedCatalogues policy) {
        unsigned_policy_ = policy;
        verifier_.reset();
    }

    // Fetches the catalogue for `branch` into `file` (and its signature into
    // signature_path(file)) from the first catalogue server that answers
    // with an acceptable one (or from update_url alone), then reads it. When
    // none did, a runtime_error "No catalogue server answered: " listing
    // each URL tried with its status text or refusal.
    UpdateInfo& fetch_update_info(const std::string& branch, const PathString& file);
    // One attempt against one server; false on a transport or HTTP failure
    // or a refused catalogue.
    bool fetch_from(const std::string& base, const std::string& path, const PathString& file);
    // Verifies and reads a catalogue file of the requested `branch` (empty:
    // the configured one), then fills download_servers (shuffled).
    // CatalogueRefused when it is too large or not trusted.
    UpdateInfo& load_update_info(const PathString& file, const std::string& branch = "");

    // Records the serial of the accepted catalogue in `db`; called when the
    // installation database opens. At acceptance the serial is recorded at
    // once, in the open database or else in the installation's database
    // file, so that a declined offer still raises the floor.
    void record_accepted(SQLite3& db);

    static PathString signature_path(const PathString& file) { return file + to_native(".sig"); }

    UpdateInfo& update_info() { return update_info_; }
    // The download servers (shuffled) and bulk limits of the catalogue read
    // last; the download stage reads them at each call.
    DownloadSources& download_sources() { return download_sources_; }

  private:
    const CatalogueVerifier& verifier();
    // Downloads url into file through the gunzip stage, at most
    // kMaxCatalogueBytes; the HTTP status, or nothing when too large.
    std::optional<int> download(const std::string& url, const PathString& file);
    void verify(const std::string& text, const PathString& file, const std::string& branch);
    // Records accepted_ where the database is, logging what fails.
    void record_at_acceptance();

    Controller& controller_;
    HttpClient& http_;
    const InstallConfig& config_;
    const std::string& source_tag_;
    const PathString& base_dir_;
    InstallDb& db_;
    std::optional<CatalogueVerifier> verifier_;
    UnsignedCatalogues unsigned_policy_ = build_unsigned_policy();
    std::optional<CatalogueClaims> accepted_;
    std::vector<PathString> signature_files_;
    std::string requested_branch_;
    // "URL: reason" of each server tried in this fetch.
    std::vector<std::string> failures_;
    std::vector<std::string> servers_;
    UpdateInfo update_info_;
    DownloadSources download_sources_;
};

}  // namespace orn::Updater
