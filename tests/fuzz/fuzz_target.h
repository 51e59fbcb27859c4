// What every fuzz target shares: the libFuzzer entry point it defines, and
// the input as text. A target calls one parser with the bytes and catches
// only the errors that parser documents for bad input; anything else (a
// crash, a sanitizer report, another exception type) reaches libFuzzer, or
// the replay test, as a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace orn::fuzz {

inline std::string as_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A broken invariant of a parser's result: aborts, so libFuzzer keeps the
// input and the replay test fails.
void invariant_failed(const char* what);

}  // namespace orn::fuzz

#define ZYT_FUZZ_CHECK(cond)                               \
    do {                                                   \
        if (!(cond)) ::orn::fuzz::invariant_failed(#cond); \
    } while (0)
