// Polling for an end state that processes reach without waiting for each
// other (hand-over chains, windows that appear later).
#pragma once

#include <chrono>
#include <thread>

namespace orn::test {

// Polls until `done` holds or `seconds` pass.
template <class Done>
bool eventually(Done done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace orn::test
