/*
 * Builds zip archives from in-memory descriptions of modules, parts and files. A test fills a
 * Zipdb through module(), part() and the add methods; write() then renders the metadata and one
 * JSON list per part, applies the raw members on top and passes the result to write_zip. The JSON
 * is assembled by hand, with strings going through json_quote.
 */
#include "support/zipdb_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/sha256.h"
#include "platform/zip_writer.h"

namespace orn::test {

namespace {

std::string content_hash(const std::string& content) {
    Sha256 hash;
    hash.update(content.data(), content.size());
    return Sha256::to_hex(hash.finish());
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    // unsigned char keeps UTF-8 bytes from 0x80 up out of the control-character branch; as signed
    // values they would be negative and so below 0x20.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_quote(items[i]);
    return out + "]";
}

}  // namespace

// "hello" is listed with size 5, counted in bytes, and its SHA-256 in hex.
ZipdbPart& ZipdbPart::add_content(const std::string& file, const std::string& content) {
    return add(file, content_hash(content), int64_t(content.size()));
}

ZipdbPart& ZipdbModule::part(const std::string& part_name) {
    for (ZipdbPart& p : parts)
        if (p.name == part_name) return p;
    // Appending may move the vector's elements, so references returned earlier by part() must not
    // be used after a new part is added.
    parts.push_back({part_name, {}});
    return parts.back();
}

ZipdbModule& Zipdb::module(const std::string& module_name) {
    for (ZipdbModule& m : modules)
        if (m.name == module_name) return m;
    // The same holds here for references from earlier module() calls.
    modules.push_back({module_name, {}});
    return modules.back();
}

Zipdb& Zipdb::set_raw(const std::string& member, const std::string& content) {
    for (auto& [name, text] : raw) {
        if (name == member) {
            text = content;
            return *this;
        }
    }
    raw.emplace_back(member, content);
    return *this;
}

std::string Zipdb::metadata_json() const {
    std::vector<std::string> names;
    for (const ZipdbModule& m : modules) names.push_back(m.name);
    names.insert(names.end(), extra_modules.begin(), extra_modules.end());
    std::string out = "{\n \"version\": " + json_quote(version) +
                      ",\n \"modules\": " + string_array(names) +
                      ",\n \"launch\": " + json_quote(launch);
    if (!exclusive_groups.empty()) {
        out += ",\n \"exclusive_modules\": [";
        for (size_t i = 0; i < exclusive_groups.size(); ++i)
            out += (i ? ", " : "") + string_array(exclusive_groups[i]);
        out += "]";
    }
    return out + "\n}\n";
}

std::string file_list_json(const std::vector<ZipdbFile>& files) {
    std::string out = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        const ZipdbFile& f = files[i];
        // An entry reads ["bin/game", "ab12", 10], with a fourth number when time is set.
        out += (i ? ",\n " : "\n ") + std::string("[") + json_quote(f.name) + ", " +
               json_quote(f.hash) + ", " + std::to_string(f.size);
        if (f.time) out += ", " + std::to_string(*f.time);
        out += "]";
    }
    return out + "\n]\n";
}

void Zipdb::write(const PathString& path) const {
    std::vector<std::pair<std::string, std::string>> members;
    if (!omit_metadata) members.emplace_back("metadata.json", metadata_json());
    for (const ZipdbModule& m : modules)
        for (const ZipdbPart& p : m.parts)
            members.emplace_back("modules/" + m.name + "/" + p.name + ".json",
                                 file_list_json(p.files));
    for (const auto& [name, content] : raw) {
        auto same = [&](const auto& member) { return member.first == name; };
        // Removing the name first lets a raw member replace the generated one instead of joining
        // it. If raw itself repeats a name, the last one wins.
        members.erase(std::remove_if(members.begin(), members.end(), same), members.end());
        members.emplace_back(name, content);
    }
    write_zip(path, members);
}

void write_zip(const PathString& path,
               const std::vector<std::pair<std::string, std::string>>& members) {
    ZipWriter zip(path);
    for (const auto& [name, content] : members) zip.add(name, content);
    // Must come after the last add, as it completes the archive.
    zip.finish();
}

}  // namespace orn::test
