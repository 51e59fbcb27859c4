// The bulk record stream as a download server sends it, parsed by the
// downloader in the pieces the network hands out. Every id named in the input
// is wanted except those ending in '0' (records the client did not ask for);
// payloads go through the gunzip stage into memory, as the store unpacks
// them, but without the disk.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "controller/controller.h"
#include "download/bulk_downloader.h"
#include "fuzz_target.h"
#include "net/http_client.h"
#include "platform/path.h"
#include "platform/streams.h"
#include "support/scripted_controller.h"

using namespace orn;
using namespace orn::Updater;

namespace {

struct TooLarge {};

// Counts unpacked bytes and stops past the wanted size, as the store does.
class Bounded : public Writer {
  public:
    explicit Bounded(uint64_t limit) : limit_(limit) {}
    void write(const void*, uint64_t n) override {
        seen_ += n;
        if (seen_ > limit_) throw TooLarge{};
    }

  private:
    uint64_t limit_;
    uint64_t seen_ = 0;
};

class MemoryStore : public BulkDownloader::FileStore {
  public:
    Writer* open_object(const std::string& id, const std::vector<std::string>& names,
                        uint64_t size) override {
        ZYT_FUZZ_CHECK(sink_ == nullptr);
        ZYT_FUZZ_CHECK(is_object_id(id) && !names.empty());
        bounded_.emplace(size);
        gunzip_.emplace(*bounded_);
        sink_ = &*gunzip_;
        return sink_;
    }
    void close_object(Writer* sink) override {
        ZYT_FUZZ_CHECK(sink == sink_);
        sink_ = nullptr;
        gunzip_.reset();
        bounded_.reset();
    }

  private:
    std::optional<Bounded> bounded_;
    std::optional<GunzipWriter> gunzip_;
    Writer* sink_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static test::ScriptedController controller;
    static HttpClient http(controller);
    const size_t step = data[0] == 0 ? size : data[0];
    const uint64_t file_size = 1 + data[1] * 997u;
    const std::string stream = fuzz::as_text(data + 2, size - 2);

    BulkLimits limits;
    MemoryStore store;
    BulkDownloader downloader(store, http, limits, "http://127.0.0.1:9/");
    // Few enough that the pending request never has to be sent.
    int wanted = 0;
    for (size_t at = stream.find("BULK"); at != std::string::npos && wanted < 32;
         at = stream.find("BULK", at + 1)) {
        const std::string id = stream.substr(at + 4, 64);
        if (!is_object_id(id) || id.back() == '0') continue;
        downloader.add_file("f/" + id, id, file_size);
        ++wanted;
    }
    try {
        for (size_t at = 0; at < stream.size(); at += step) {
            downloader.write(stream.data() + at, std::min(step, stream.size() - at));
        }
    } catch (const BulkDownloader::Error&) {
    } catch (const GzipError&) {
    } catch (const TooLarge&) {
    }
    return 0;
}
