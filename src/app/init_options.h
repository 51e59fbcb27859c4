// The checks and the closing report of "init": what a player gives on the
// command line becomes autoupdate.cfg, so it is checked before anything is
// written, and the result is shown whole.
#pragma once

#include <cstddef>
#include <string>

#include "config/install_config.h"

namespace orn::Updater {

// Empty when `url` can be a catalogue base (http:// or https://, a host, a
// path ending in "/versions/"), else what is wrong with it.
std::string server_url_problem(const std::string& url);

// What init wrote: the folder, language, architecture, catalogue server
// (or the built-in ones), modules and the trusted key file when keys were
// given; one line each.
std::string init_summary(const std::string& folder, const InstallConfig& config, size_t key_count);

}  // namespace orn::Updater
