// The names InstallTree takes, checked the same way by every backend.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/path.h"
#include "platform/platform_setup.h"

namespace orn::detail {

#if defined(ZYT_WINDOWS)
// A backslash, a colon or a wildcard would make one component several, a
// drive or a stream.
inline constexpr std::string_view kRefusedInTreeNames{"\0\\:*?\"<>|", 10};
#else
inline constexpr std::string_view kRefusedInTreeNames{"\0", 1};
#endif

// `rel` without its trailing '/' (directories only), checked component by
// component: std::invalid_argument for an empty, "." or ".." component or a
// refused character.
inline std::string checked_name(std::string_view rel, bool directory) {
    std::string name(rel);
    if (directory && !name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() && directory) return name;
    bool ok = !name.empty() && name.find_first_of(kRefusedInTreeNames) == std::string::npos;
    for (size_t start = 0; ok && start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = std::string_view(name).substr(start, end - start);
        ok = !part.empty() && part != "." && part != "..";
        start = end + 1;
    }
    if (!ok) throw std::invalid_argument("Not a relative name inside the installation: " + name);
    return name;
}

// The context of a failed move: both paths.
inline std::string two_paths(const PathString& a, const PathString& b) {
    return "Can't move " + path_utf8(a) + " to " + path_utf8(b);
}

// Folder and leaf of a checked name.
inline std::pair<std::string_view, std::string> split(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), std::string(name)};
    return {name.substr(0, slash), std::string(name.substr(slash + 1))};
}

}  // namespace orn::detail
