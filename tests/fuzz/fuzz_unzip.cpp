// The zip reader on an archive file: open it and stream the members a zipdb
// has (and a missing one), as the engine does.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "fuzz_target.h"
#include "platform/os_error.h"
#include "platform/unzip.h"

using namespace orn;

namespace {

// One scratch file per process, rewritten for each input, removed at exit.
struct Scratch {
    std::string path = "/tmp/zyt_fuzz_unzip." + std::to_string(getpid()) + ".zip";
    ~Scratch() { std::remove(path.c_str()); }
};

const std::string& scratch_path() {
    static const Scratch scratch;
    return scratch.path;
}

void write_scratch(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write the scratch file");
    const size_t written = std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (written != size) throw std::runtime_error("cannot write the scratch file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_scratch(data, size);
    UnzipFile file;
    try {
        file.open(scratch_path());
    } catch (const FileOpenError&) {
        return 0;
    }
    static const char* const kMembers[] = {"metadata.json", "modules/base/common.json",
                                           "METADATA.JSON", "missing"};
    for (const char* name : kMembers) {
        try {
            UnzipReader reader(file, name);
            char buffer[4096];
            uint64_t total = 0;
            while (uint32_t n = reader.read(buffer, sizeof buffer)) {
                total += n;
                if (total > (16u << 20)) break;  // a bomb: the caller's limit stops it
            }
        } catch (const FileError&) {  // FileOpenError, FileReadError
        }
    }
    file.close();
    return 0;
}
