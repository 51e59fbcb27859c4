// Whether the modules a player asked for exist: checked against the target
// version's module list, or against what is installed, before anything is
// downloaded or removed, so that a mistyped name is an error that names it
// rather than a run that does nothing and says it succeeded.
#pragma once

#include <string>
#include <vector>

#include "engine/zipdb.h"

namespace orn::Updater {

// std::runtime_error `Module "gmae" is not in version 1.2 (it has: base,
// world)` for the first of `wanted` that the version lacks.
void require_version_modules(const std::vector<std::string>& wanted, const ZipdbInfo& info);

// std::runtime_error when `configured` is empty: an update would install
// nothing. The message names the setting and the version's modules.
void require_configured_modules(const std::vector<std::string>& configured, const ZipdbInfo& info);

// std::runtime_error `Module "gmae" is not installed (installed: base)` for
// the first of `wanted` not in `installed`; "*" stands for all of them.
void require_installed_modules(const std::vector<std::string>& wanted,
                               const std::vector<std::string>& installed);

}  // namespace orn::Updater
