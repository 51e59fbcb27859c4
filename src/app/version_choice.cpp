/*
 * Splits a version request into branch and version and finds the requested entry in a catalogue.
 * Both choices share one backward search and differ only in the comparison they hand to it: prefix
 * up to a dot, or equality. The result is a reference into the caller's UpdateInfo, which must
 * outlive it.
 */
#include "app/version_choice.h"

#include <stdexcept>

namespace orn::Updater {

namespace {

// Newest first: the catalogue lists versions oldest first.
template <typename Match>
const VersionEntry& last_matching(const UpdateInfo& info, const std::string& requested,
                                  Match match) {
    // Must come first: back() on an empty vector is undefined.
    if (info.versions.empty()) throw std::range_error("No versions available");
    if (requested.empty()) return info.versions.back();
    for (auto it = info.versions.rbegin(); it != info.versions.rend(); ++it)
        if (match(it->version, requested)) return *it;
    throw std::invalid_argument(requested);
}

}  // namespace

VersionRequest parse_version_spec(const std::string& text) {
    VersionRequest wanted;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (!text.empty() && text[0] >= '0' && text[0] <= '9')
            wanted.version = text;
        else
            wanted.branch = text;
    } else {
        wanted.branch = text.substr(0, colon);
        wanted.version = text.substr(colon + 1);
    }
    return wanted;
}

bool version_matches(const std::string& entry, const std::string& requested) {
    if (entry == requested) return true;
    // The size test comes first so that the index is valid. For "1.20" and "1.2" the character at
    // index 3 is '0', not '.', so there is no match.
    return entry.size() > requested.size() && entry.starts_with(requested) &&
           entry[requested.size()] == '.';
}

const VersionEntry& choose_version(const UpdateInfo& info, const std::string& requested) {
    return last_matching(info, requested, version_matches);
}

const VersionEntry& select_version(const UpdateInfo& info, const std::string& wanted) {
    return last_matching(info, wanted,
                         [](const std::string& a, const std::string& b) { return a == b; });
}

}  // namespace orn::Updater
