/*
 * Builds the next branch catalogue by reading the previous document into a tree and writing a new
 * one from it, with one publication laid over the old values. Managed members are written first,
 * in a fixed order, and the members this code does not manage are copied after them. The tree
 * lives for the whole call, since its nodes are still being written out at the end. What was
 * replaced, dropped or pruned is noted in the result on the way, and the size limit is checked on
 * the finished text.
 */
#include "catalogue.h"

#include <stdexcept>

#include "config/json.h"

namespace orn::Publish {

using Updater::JsonGenerator;
using Updater::JsonNode;
using Updater::JsonType;

namespace {

// The order must match the limits array in update_catalogue(), which pairs the two by index.
const char* const kBulkKeys[] = {"max_file_size", "max_request_files", "max_request_bytes"};
// Keys that update_catalogue() writes itself. A managed key missing from this list would appear
// twice in the output whenever the previous document has it.
const char* const kOwnKeys[] = {"download_url", "bulk",   "updater", "versions2",
                                "branch",       "serial", "expires"};

bool is_own_key(const std::string& key) {
    for (const char* k : kOwnKeys) {
        if (key == k) return true;
    }
    return false;
}

// One element of the new "versions2": an untouched previous element or the
// newly published version.
struct Entry {
    JsonNode previous;
    // Points into the caller's CatalogueChange, so an Entry must not outlive it. When null, the
    // previous node is written instead.
    const VersionRecord* record = nullptr;
};

void write_version(JsonGenerator& out, const VersionRecord& v) {
    out.begin_object();
    out.key("format").integer(2);
    out.key("version").string(v.version);
    out.key("timestamp").string(v.timestamp);
    out.key("database_id").string(v.database.id);
    out.key("database_size").integer(v.database.size);
    if (!v.changelog_url.empty()) out.key("changelog_url").string(v.changelog_url);
    out.end_object();
}

// Accepts one string as well as an array of strings, so a single old URL comes out as a
// one-element array. A missing member gives an empty list, which the caller refuses.
std::vector<std::string> previous_urls(JsonNode root) {
    std::vector<std::string> urls;
    JsonNode n = root.find("download_url");
    if (n.is(JsonType::string)) urls.emplace_back(n.text());
    for (JsonNode e : n.items()) {
        if (!e.is(JsonType::string)) throw std::runtime_error("catalogue: bad \"download_url\"");
        urls.emplace_back(e.text());
    }
    return urls;
}

}  // namespace

CatalogueResult update_catalogue(const std::string* previous, const CatalogueChange& change) {
    Updater::JsonRoot tree;
    if (previous) {
        try {
            tree = Updater::parse_json(*previous);
        } catch (const Updater::JsonError& e) {
            throw std::runtime_error(std::string("catalogue: ") + e.what());
        }
        if (!tree.get().is(JsonType::object))
            throw std::runtime_error("catalogue: not a JSON object");
    }
    const JsonNode root = tree.get();
    CatalogueResult result;
    JsonGenerator out({.pretty = false, .validate_utf8 = true});
    out.begin_object();

    std::vector<std::string> urls =
        change.download_urls.empty() ? previous_urls(root) : change.download_urls;
    if (urls.empty()) throw std::runtime_error("No download URL given for a new catalogue");
    out.key("download_url").begin_array();
    for (const std::string& url : urls) out.string(url);
    out.end_array();

    const std::optional<uint64_t>* limits[] = {&change.max_file_size, &change.max_request_files,
                                               &change.max_request_bytes};
    JsonNode old_bulk = root.find("bulk");
    bool any_limit = false;
    // Looks for a limit from either source first, so that no empty "bulk" object is written. A
    // newly given limit wins over the old one below.
    for (int i = 0; i < 3; ++i) any_limit |= limits[i]->has_value() || old_bulk.find(kBulkKeys[i]);
    if (any_limit) {
        out.key("bulk").begin_object();
        for (int i = 0; i < 3; ++i) {
            if (limits[i]->has_value()) {
                out.key(kBulkKeys[i]).integer(**limits[i]);
            } else if (JsonNode n = old_bulk.find(kBulkKeys[i])) {
                out.key(kBulkKeys[i]).node(n);
            }
        }
        out.end_object();
    }

    JsonNode old_updater = root.find("updater");
    std::string old_version(old_updater.find("version").text());
    bool version_changes = change.updater && change.updater->version != old_version;
    bool have_updater = change.updater.has_value();
    // Entries with two or more elements are builds in the [id, size] form written below. Without
    // such an entry or a new build, the whole "updater" member is left out.
    for (auto [arch, entry] : old_updater.members()) have_updater |= entry.size() >= 2;
    if (have_updater) {
        out.key("updater").begin_object();
        out.key("version").string(change.updater ? change.updater->version : old_version);
        for (auto [arch, entry] : old_updater.members()) {
            // The version has been written already and the published architecture follows after
            // the loop; copying either here would duplicate its key.
            if (arch == "version" || (change.updater && arch == change.updater->arch)) continue;
            // One version covers every architecture; an older build left under a
            // newer number would make its clients update in a loop.
            if (version_changes && entry.size() >= 2) {
                result.dropped_updaters.emplace_back(arch);
                continue;
            }
            out.key(arch).node(entry);
        }
        if (change.updater) {
            const UpdaterRecord& u = *change.updater;
            out.key(u.arch).begin_array().string(u.object.id).integer(u.object.size).end_array();
        }
        out.end_object();
    }

    std::vector<Entry> entries;
    for (JsonNode e : root.find("versions2").items()) {
        // The first entry with the published version is replaced where it stands, and further
        // entries with that version are dropped. A version not found is appended as the newest.
        bool same = change.version && e.find("version").text() == change.version->version;
        if (!same) {
            entries.push_back({e, nullptr});
        } else if (!result.replaced) {
            entries.push_back({JsonNode(), &*change.version});
            result.replaced = true;
        }
    }
    if (change.version && !result.replaced) entries.push_back({JsonNode(), &*change.version});
    // The list runs from oldest to newest, so pruning cuts at the front: 12 entries with a maximum
    // of 10 lose the first 2.
    if (change.max_versions > 0 && entries.size() > change.max_versions) {
        result.pruned = entries.size() - change.max_versions;
        entries.erase(entries.begin(), entries.begin() + static_cast<long>(result.pruned));
    }
    out.key("versions2").begin_array();
    for (const Entry& e : entries) {
        if (e.record) {
            write_version(out, *e.record);
        } else {
            out.node(e.previous);
        }
    }
    out.end_array();
    result.versions = entries.size();

    // Starts at 0 so that a first catalogue gets serial 1; a previous serial of 41 gives 42.
    uint64_t previous_serial = 0;
    Updater::json_uint64(root.find("serial"), previous_serial);
    result.serial = previous_serial + 1;
    out.key("branch").string(change.branch);
    out.key("serial").integer(result.serial);
    out.key("expires").integer(change.expires);

    for (auto [key, value] : root.members()) {
        if (!is_own_key(std::string(key))) out.key(key).node(value);
    }
    out.end_object();

    result.text = out.text();
    // Measured on the final text, because the copied members count too. Exactly kMaxCatalogueBytes
    // is still accepted.
    if (result.text.size() > kMaxCatalogueBytes) {
        throw std::runtime_error("The catalogue would be " + std::to_string(result.text.size()) +
                                 " bytes; the updater reads at most " +
                                 std::to_string(kMaxCatalogueBytes) +
                                 ": keep fewer versions (--max-versions)");
    }
    return result;
}

}  // namespace orn::Publish
