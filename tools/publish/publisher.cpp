#include "publisher.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "names.h"
#include "platform/file_system.h"
#include "platform/streams.h"
#include "platform/temp_files.h"
#include "release.h"
#include "signing.h"
#include "store_lock.h"
#include "zipdb.h"

namespace orn::Publish {

namespace {

void check_options(const PublishOptions& o) {
    if (o.store.empty()) throw std::invalid_argument("No store folder given");
    if (!is_safe_word(o.branch)) {
        throw std::invalid_argument("Branch name \"" + o.branch +
                                    "\" must be 1-64 of A-Z a-z 0-9 _ . - (not starting with .)");
    }
    if (o.release_dir.empty() || o.metadata_file.empty()) {
        throw std::invalid_argument("A release folder and its metadata file are required");
    }
    for (const std::string& url : o.download_urls) {
        bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        if (!scheme || url.back() != '/') {
            throw std::invalid_argument("Download URL " + url +
                                        " must start with http:// or https:// and end with /");
        }
    }
    if (!o.updater_file.empty()) {
        if (!is_safe_word(o.updater_arch)) {
            throw std::invalid_argument("The updater needs --updater-arch, a plain word");
        }
        if (!is_four_part_version(o.updater_version)) {
            throw std::invalid_argument(
                "The updater needs --updater-version X.Y.Z.W (0-65535 each)");
        }
    } else if (!o.updater_arch.empty() || !o.updater_version.empty()) {
        throw std::invalid_argument("--updater-arch and --updater-version need --updater FILE");
    }
    if (o.level < 1 || o.level > 9) throw std::invalid_argument("Compression level must be 1-9");
}

// Writes `text` to `target` through a temporary file beside it.
void write_file_atomically(const PathString& target, const std::string& text) {
    PathString dir = parent_path(target);
    create_directories(dir);
    FileWriter file(temp_file_name(dir, to_native("tmp")), FileWriter::create);
    file.write(text.data(), text.size());
    file.close();
    try {
        make_readable_by_all(file.path());
        replace_file(file.path(), target);
    } catch (...) {
        try {
            delete_file(file.path());
        } catch (const std::exception&) {
            // The replace failure is the one worth reporting.
        }
        throw;
    }
}

// Builds the zipdb in a temporary file in the store and stores it as an object.
ObjectRef store_zipdb(ObjectStore& store, const PathString& store_root, const Release& release) {
    create_directories(store_root);
    PathString temp = temp_file_name(store_root, to_native("zdb"));
    try {
        write_zipdb(temp, release);
        ObjectRef ref = store.put_file(temp);
        delete_file(temp);
        return ref;
    } catch (...) {
        try {
            delete_file(temp);
        } catch (const std::exception&) {
            // The original failure is the one worth reporting.
        }
        throw;
    }
}

}  // namespace

PathString catalogue_path(const PathString& store, const std::string& branch) {
    return join_path(join_path(store, to_native("versions")), to_native(branch));
}

PathString signature_path(const PathString& store, const std::string& branch) {
    return catalogue_path(store, branch + ".sig");
}

std::string utc_timestamp_now() {
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day ymd(day);
    hh_mm_ss hms(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return text;
}

PublishResult publish(const PublishOptions& o) {
    check_options(o);
    Release release = read_release(o.release_dir, o.metadata_file);

    // Held to the end: another run must read the catalogue this one writes.
    StoreLock lock(o.store, [](const std::string& line) { std::cerr << line << std::endl; });

    const PathString catalogue_file = catalogue_path(o.store, o.branch);
    const PathString signature_file = signature_path(o.store, o.branch);
    std::optional<std::string> previous;
    if (path_exists(catalogue_file)) previous = read_file_prefix(catalogue_file, 16 << 20);
    // A key that cannot be read fails before anything is written.
    if (!o.sign_key.empty()) public_key_of(o.sign_key);

    // Hash everything first: a file that can't be read fails before any write.
    for (Module& m : release.modules) {
        for (ModulePart& p : m.parts) {
            for (ReleaseFile& f : p.files) f.object = hash_file(f.path);
        }
    }
    std::optional<ObjectRef> updater;
    if (!o.updater_file.empty()) updater = hash_file(o.updater_file);

    CatalogueChange change;
    change.download_urls = o.download_urls;
    change.max_file_size = o.max_file_size;
    change.max_request_files = o.max_request_files;
    change.max_request_bytes = o.max_request_bytes;
    change.max_versions = o.max_versions;
    change.branch = o.branch;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    change.expires =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
        o.expires_days * 86400;
    // A dry run of the catalogue update catches a damaged previous catalogue
    // or a result too large for the updater before the store is touched.
    std::string timestamp =
        release.metadata.timestamp.empty() ? utc_timestamp_now() : release.metadata.timestamp;
    change.version =
        VersionRecord{release.metadata.version, timestamp, ObjectRef{std::string(64, '0'), 0},
                      release.metadata.changelog_url};
    if (updater) change.updater = UpdaterRecord{o.updater_arch, o.updater_version, *updater};
    update_catalogue(previous ? &*previous : nullptr, change);

    ObjectStore store(o.store, o.level, o.verify_existing);
    for (Module& m : release.modules) {
        for (ModulePart& p : m.parts) {
            for (ReleaseFile& f : p.files) store.put_file(f.path, &f.object);
        }
    }
    if (updater) store.put_file(o.updater_file, &*updater);

    PublishResult result;
    result.zipdb = store_zipdb(store, o.store, release);
    change.version->database = result.zipdb;
    result.catalogue = update_catalogue(previous ? &*previous : nullptr, change);
    // The signature goes with the catalogue it covers: a reader between the
    // two writes sees a pair that does not match, refuses it and asks the
    // next server, as for any catalogue that fails its check.
    write_file_atomically(catalogue_file, result.catalogue.text);
    if (!o.sign_key.empty()) {
        write_file_atomically(signature_file, sign_detached(o.sign_key, result.catalogue.text));
    } else if (path_exists(signature_file)) {
        delete_file(signature_file);  // it covers an older catalogue
    }

    result.version = release.metadata.version;
    result.branch = o.branch;
    result.files = release.file_count();
    result.stats = store.stats();
    return result;
}

std::string summary_line(const PublishResult& r) {
    const StoreStats& s = r.stats;
    return "Published " + r.version + " to " + r.branch +
           (r.catalogue.replaced ? " (replaced)" : "") + ": " + std::to_string(r.files) +
           " files, " + std::to_string(s.objects_new + s.objects_reused) + " objects (" +
           std::to_string(s.objects_new) + " new, " + std::to_string(s.objects_reused) + " reused" +
           (s.objects_replaced ? ", " + std::to_string(s.objects_replaced) + " replaced" : "") +
           "), " + std::to_string(s.bytes_written) + " bytes written, zipdb " + r.zipdb.id + " (" +
           std::to_string(r.zipdb.size) + " bytes), " + std::to_string(r.catalogue.versions) +
           " versions listed";
}

}  // namespace orn::Publish
