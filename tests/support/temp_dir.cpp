/*
 * Creates a uniquely named folder for a test, gives file access by names relative to it, and
 * deletes the tree on destruction. The write and read members join the name to path_ and hand over
 * to the free functions, which throw when a file cannot be opened; cleanup ignores file system
 * errors instead, since it runs in a destructor.
 */
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orn::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
#if defined(ZYT_WINDOWS)
    // No mkdtemp: a random name, taken only if the folder is new.
    std::random_device seed;
    std::mt19937_64 rng(seed() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("zyt-test-" + std::to_string(rng() % 1000000000));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so the loop tries
        // another name; after 101 failed tries it gives up.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.native();
            break;
        }
        if (attempt == 100) throw std::runtime_error("cannot create a test folder");
    }
#else
    // mkdtemp replaces the six X's in base itself, so afterwards base holds the real path.
    std::string base = fs::temp_directory_path().string() + "/zyt-test-XXXXXX";
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    path_ = base;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // This runs before increment opens the folder, which needs read and search permission.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

PathString TempDir::operator/(const std::string& rel) const {
#if defined(ZYT_WINDOWS)
    // Native separators throughout, as InstallTree::path_of gives them.
    return path_ + L'\\' + native_separators(to_native(rel));
#else
    return path_ + "/" + rel;
#endif
}

void TempDir::write(const std::string& rel, const std::string& content) const {
    write_file(*this / rel, content);
}

std::string TempDir::read(const std::string& rel) const {
    return read_file(*this / rel);
}

bool TempDir::exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(*this / rel, ec));
}

void write_file(const PathString& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(fs::path(path), std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + path_utf8(path));
}

std::string read_file(const PathString& path) {
    std::ifstream f(fs::path(path), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path_utf8(path));
    std::ostringstream s;
    // An empty file makes this insertion set the fail state on s, yet s.str() still gives the
    // right empty text.
    s << f.rdbuf();
    return s.str();
}

}  // namespace orn::test
