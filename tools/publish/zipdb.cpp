#include "zipdb.h"

#include <stdexcept>

#include "json_io.h"
#include "platform/zip_writer.h"

namespace orn::Publish {

std::string metadata_json(const Release& release) {
    const ReleaseMetadata& meta = release.metadata;
    JsonWriter out;
    out.open_object();
    out.string("version").string(meta.version);
    out.string("modules").open_array();
    for (const Module& m : release.modules) out.string(m.name);
    out.close_array();
    out.string("launch").string(meta.launch);
    out.string("exclusive_modules").open_array();
    for (const auto& group : meta.exclusive_modules) {
        out.open_array();
        for (const std::string& name : group) out.string(name);
        out.close_array();
    }
    out.close_array();
    out.close_object();
    return out.text();
}

std::string file_list_json(const ModulePart& part) {
    JsonWriter out;
    out.open_array();
    for (const ReleaseFile& f : part.files) {
        out.open_array().string(f.name).string(f.object.id).integer(f.object.size).close_array();
    }
    out.close_array();
    return out.text();
}

void write_zipdb(const PathString& zip_path, const Release& release) {
    std::string metadata = metadata_json(release);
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
