/*
 * Keeps the reasons servers gave for each file and turns them into one error text. record() fills
 * the map during the download, and message() looks up the missing files in it at the end.
 */
#include "download/download_failures.h"

#include "platform/path.h"

namespace orn::Updater {

namespace {

// Enough of the id to find the object in a store; all of it would drown the
// names in a message box.
constexpr size_t kIdShown = 12;

}  // namespace

void DownloadFailures::record(const std::string& name, const std::string& server,
                              const std::string& reason) {
    auto& reasons = files_[name];
    for (auto& [known, text] : reasons) {
        if (known == server) {
            // Overwritten in place, so the server keeps its position in the list.
            text = reason;
            return;
        }
    }
    reasons.emplace_back(server, reason);
}

std::string DownloadFailures::message(const std::vector<Missing>& missing, int64_t total) const {
    std::string text = "Failed to download " + std::to_string(total) + " files:";
    size_t listed = 0;
    for (const Missing& file : missing) {
        if (listed == kListed) break;
        text += listed++ == 0 ? " " : "; ";
        // A 64-character id shows 12 characters and "..."; one of 12 or fewer appears whole.
        text += printable(file.name) + " (object " + printable(file.hash.substr(0, kIdShown)) +
                (file.hash.size() > kIdShown ? "...)" : ")") + ": ";
        const auto it = files_.find(file.name);
        if (it == files_.end() || it->second.empty()) {
            text += "not tried";
            continue;
        }
        for (size_t i = 0; i < it->second.size(); ++i) {
            if (i > 0) text += ", ";
            text += it->second[i].first + ": " + it->second[i].second;
        }
    }
    // Counts from `total`, not from the size of `missing`: with 7 in total and 5 listed it adds ";
    // and 2 more".
    if (total > static_cast<int64_t>(listed))
        text += "; and " + std::to_string(total - static_cast<int64_t>(listed)) + " more";
    return text;
}

}  // namespace orn::Updater
