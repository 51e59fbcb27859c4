// Incremental SHA-256 (FIPS 180-4).
//
// Full 64-byte blocks are compressed straight from the caller's buffer; only
// a trailing partial block is copied into the state. The compression uses the
// CPU's SHA extensions when present, else portable code; both give the same
// digest. Each Sha256 is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orn {

class Sha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    Sha256() { reset(); }
    void reset();
    void update(const void* data, uint64_t n);
    // Pads and returns the digest; the object then has to be reset() before
    // it is fed again.
    Digest finish();

    // Two lowercase hex digits per byte, high nibble first.
    static std::string to_hex(const Digest& digest);

  private:
    uint32_t h_[8];
    uint8_t block_[64];
    uint32_t fill_;        // bytes waiting in block_
    uint64_t compressed_;  // bytes already compressed
};

// For tests and benchmarks: true makes every Sha256 use the portable code even
// where the CPU has SHA extensions. Process-wide; set it while no hash runs.
void sha256_force_portable(bool force);
// Whether compression currently runs on the SHA extensions.
bool sha256_uses_cpu_extensions();

namespace detail {
// Compress `blocks` consecutive 64-byte blocks into `h`.
void sha256_blocks_portable(uint32_t h[8], const uint8_t* data, size_t blocks);
// Same with the SHA extensions; only to be called when sha256_cpu_has_sha().
void sha256_blocks_x86(uint32_t h[8], const uint8_t* data, size_t blocks);
bool sha256_cpu_has_sha();
extern const uint32_t kSha256K[64];
}  // namespace detail

}  // namespace orn
