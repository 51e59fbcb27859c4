// Ed25519 keys and detached catalogue signatures (libsodium).
//
// A secret key file holds the 64-byte libsodium secret key as 128 hex digits
// and a line end; it is created with mode 0600 and never overwritten. A
// signature is 128 hex digits and a line end, over the exact bytes given.
// Failures throw std::runtime_error with a message for the user. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace orn::Publish {

// Makes a key pair, writes the secret key to `secret_file` (which must not
// exist yet) and returns the public key in hex.
std::string generate_key_pair(const PathString& secret_file);

// The public key (hex) of a secret key file.
std::string public_key_of(const PathString& secret_file);

// The detached signature of `message` with the key of `secret_file`.
std::string sign_detached(const PathString& secret_file, std::string_view message);

}  // namespace orn::Publish
