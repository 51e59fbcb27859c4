// Small helpers shared by the JSON module's tests.
#pragma once

#include <string>

#include "config/json.h"

namespace orn::Updater::test {

// The message of the JsonError that parsing `text` throws; empty when it
// parses.
inline std::string error_of(const std::string& text) {
    try {
        parse_json(text);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

// `levels` times `open`, then `inner`, then `levels` times `close`.
inline std::string nested(int levels, const std::string& open, const std::string& inner,
                          const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

}  // namespace orn::Updater::test
