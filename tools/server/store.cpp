#include "store.h"

#include <limits>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/streams.h"

namespace orn::Server {

bool is_object_id(std::string_view id) {
    if (id.size() != 64) {
        return false;
    }
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_branch_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

namespace {

// "object_id[]", with the brackets possibly percent-encoded (either case).
bool is_id_field(std::string_view key) {
    if (key == "object_id[]") {
        return true;
    }
    if (key.size() != 15 || key.substr(0, 9) != "object_id") {
        return false;
    }
    std::string rest(key.substr(9));
    for (char& c : rest) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return rest == "%5B%5D";
}

}  // namespace

std::vector<std::string> parse_bulk_body(std::string_view body) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view field = body.substr(pos, end - pos);
        pos = end + 1;
        if (field.empty()) {
            continue;
        }
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) {
            throw BadRequest("field without value");
        }
        if (!is_id_field(field.substr(0, eq))) {
            throw BadRequest("unexpected field");
        }
        const std::string_view id = field.substr(eq + 1);
        if (!is_object_id(id)) {
            throw BadRequest("malformed object id");
        }
        if (seen.emplace(id).second) {
            ids.emplace_back(id);
        }
    }
    return ids;
}

std::string bulk_record_header(std::string_view id, uint32_t length) {
    std::string header = "BULK";
    header += id;
    for (int i = 0; i < 4; ++i) {
        header += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return header;
}

PathString Store::object_path(std::string_view id) const {
    if (!is_object_id(id)) {
        throw std::logic_error("object path of an invalid id");
    }
    const std::string rel = "objects/" + std::string(id.substr(0, 2)) + "/" + std::string(id);
    return join_path(root_, to_native(rel));
}

PathString Store::catalogue_path(std::string_view branch) const {
    if (!is_branch_name(branch)) {
        throw std::logic_error("catalogue path of an invalid branch");
    }
    return join_path(root_, to_native("versions/" + std::string(branch)));
}

std::optional<uint64_t> Store::file_size(const PathString& path) {
    uint64_t size = 0;
    if (!is_regular_file(path) || !get_file_info(path, &size, nullptr)) {
        return std::nullopt;
    }
    return size;
}

std::string Store::read_whole(const PathString& path) {
    FileReader reader(path);
    return read_all(reader, std::numeric_limits<uint64_t>::max());
}

}  // namespace orn::Server
