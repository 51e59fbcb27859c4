/*
 * Turns a release into a zip of JSON documents: one with the metadata, then one file list per
 * module part. Members are added in the order of the release's own vectors, so equal releases give
 * equal member orders. Both JSON builders return compact text and touch no file; only write_zipdb
 * writes.
 */
#include "zipdb.h"

#include <stdexcept>

#include "config/json.h"
#include "platform/zip_writer.h"

namespace orn::Publish {

using Updater::JsonGenerator;

std::string metadata_json(const Release& release) {
    const ReleaseMetadata& meta = release.metadata;
    JsonGenerator out({.pretty = false, .validate_utf8 = true});
    out.begin_object();
    out.key("version").string(meta.version);
    out.key("modules").begin_array();
    for (const Module& m : release.modules) out.string(m.name);
    out.end_array();
    out.key("launch").string(meta.launch);
    out.key("exclusive_modules").begin_array();
    // Groups stay nested, so two groups come out as [["a","b"],["c"]].
    for (const auto& group : meta.exclusive_modules) {
        out.begin_array();
        for (const std::string& name : group) out.string(name);
        out.end_array();
    }
    out.end_array();
    out.end_object();
    return out.text();
}

std::string file_list_json(const ModulePart& part) {
    JsonGenerator out({.pretty = false, .validate_utf8 = true});
    out.begin_array();
    for (const ReleaseFile& f : part.files) {
        // The entries are arrays without keys, so the order name, id, size is part of the format.
        out.begin_array().string(f.name).string(f.object.id).integer(f.object.size).end_array();
    }
    out.end_array();
    return out.text();
}

void write_zipdb(const PathString& zip_path, const Release& release) {
    std::string metadata = metadata_json(release);
    // Checked before the ZipWriter exists, so metadata that is too long leaves `zip_path`
    // untouched. Exactly 65536 bytes still pass.
    if (metadata.size() > kMaxMetadataBytes) {
        throw std::runtime_error("metadata.json would be " + std::to_string(metadata.size()) +
                                 " bytes; the updater reads at most " +
                                 std::to_string(kMaxMetadataBytes));
    }
    ZipWriter zip(zip_path);
    zip.add("metadata.json", metadata);
    for (const Module& m : release.modules) {
        for (const ModulePart& p : m.parts) {
            zip.add("modules/" + m.name + "/" + p.name + ".json", file_list_json(p));
        }
    }
    zip.finish();
}

}  // namespace orn::Publish
