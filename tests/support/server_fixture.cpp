#include "support/server_fixture.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/streams.h"

namespace orn::test {

std::string gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

std::string sha256_hex(const std::string& data) {
    NullWriter sink;
    Sha256Writer hasher(sink);
    hasher.write(data.data(), data.size());
    return hasher.hex_digest();
}

ServerFixture::ServerFixture(Server::ServerOptions options) {
    options.store = store_.path();
    options.bind = "127.0.0.1";
    options.port = 0;
    options.record_requests = true;  // tests check what clients sent
    server_ = std::make_unique<Server::UpdateServer>(std::move(options));
    server_->start();
}

ServerFixture::~ServerFixture() {
    server_->stop();
}

std::string ServerFixture::put_object(const std::string& content, bool compress) {
    const std::string id = sha256_hex(content);
    put_raw_object(id, compress ? gzip(content) : content);
    return id;
}

void ServerFixture::put_raw_object(const std::string& id, const std::string& bytes) {
    store_.write("objects/" + id.substr(0, 2) + "/" + id, bytes);
}

void ServerFixture::put_catalogue(const std::string& branch, const std::string& json) {
    store_.write("versions/" + branch, json);
}

std::string ServerFixture::object_url(const std::string& id) const {
    return download_base() + id.substr(0, 2) + "/" + id;
}

void ServerFixture::set_faults(const std::string& rules) {
    server_->set_faults(Server::FaultSet::parse(rules));
}

}  // namespace orn::test
