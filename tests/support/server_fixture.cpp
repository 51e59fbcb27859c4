/*
 * Runs an update server in the test process over a temporary store, and fills that store with
 * objects and catalogues as plain files. Store path, address, port and request recording override
 * what the caller passed; the other options are kept.
 */
#include "support/server_fixture.h"

#include <stdexcept>

#include "platform/streams.h"

namespace orn::test {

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
    // The id is the hash of the uncompressed content, even when gzip bytes are stored.
    const std::string id = sha256_hex(content);
    put_raw_object(id, compress ? gzip(content) : content);
    return id;
}

void ServerFixture::put_raw_object(const std::string& id, const std::string& bytes) {
    // Id "ab12" goes to objects/ab/ab12; object_url must build the same two-character prefix.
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
