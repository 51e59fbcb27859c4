// The command line of zyt_publish. Pure parsing; no file is touched.
#pragma once

#include <string>
#include <vector>

#include "publisher.h"

namespace orn::Publish {

struct CommandLine {
    bool help = false;
    // "keygen --out FILE": make a signing key pair instead of publishing.
    bool keygen = false;
    PathString key_out;
    PublishOptions options;
};

// `args` without the program name. Throws std::invalid_argument with a
// message for the user on an unknown option, a missing value or a bad number.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace orn::Publish
