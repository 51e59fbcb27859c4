// The slow-retrieval defence: a transfer whose average rate stays below a
// floor for a whole window is dropped by libcurl (CURLE_OPERATION_TIMEDOUT),
// which the callers report like any other libcurl failure (503 and
// libcurl's text) and answer by asking the next server. Without it, a server
// that sends a few bytes a second holds the updater for as long as it likes.
//
// The floor is fixed; the window is the caller's (HttpSettings), capped by
// ZYT_NET_SLOW_WINDOW when that is set. The variable lets tests meet the
// defence within a second or two; it can only shorten the window, never
// lengthen it or switch the defence off. Net layer only.
//
// Stateless apart from the variable, read once; any thread.
#pragma once

#include <optional>

namespace orn::Updater::slow_transfer {

// 1 KiB/s over 30 s. A player on a 1 Mbit/s line gets about 125 KB/s, which
// leaves each of the pool's 8 parallel transfers some 15 KB/s: more than ten
// times the floor. Even a 64 kbit/s line keeps every transfer near it. The
// window outlasts a router restart or a mobile hand-over, which must not cost
// a large download. A server dripping just above the floor is then bounded by
// the size caps: the signed size of an object, 64 KiB for a catalogue.
inline constexpr long kFloorBytesPerSecond = 1024;
inline constexpr long kDefaultWindowSeconds = 30;

// The environment variable that shortens the window (whole seconds).
inline constexpr const char* kWindowVariable = "ZYT_NET_SLOW_WINDOW";

// The window a value of the variable asks for: whole seconds from 1 to
// kDefaultWindowSeconds, digits only. Anything else (unset, empty, 0, too
// large, not a number) asks for nothing.
std::optional<long> parse_window(const char* text);

// The window to use when the caller asks for `requested` seconds: below 1
// counts as kDefaultWindowSeconds (the defence cannot be switched off), and
// the variable's window, read at the first call, caps the result.
long effective_window(long requested);

}  // namespace orn::Updater::slow_transfer
