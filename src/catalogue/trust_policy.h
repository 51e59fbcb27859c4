// Whether this build reads catalogues when it has no trusted key at all.
// Only a build configured with ZYT_ALLOW_UNSIGNED does; every other build
// refuses to fetch anything until a key is given.
//
// The answer is defined in trust_policy/unsigned_catalogues.cpp, a library of
// its own compiled with or without the definition, so that switching the
// option (or linking a second program with the other variant) recompiles
// that one file and nothing of the engine.
#pragma once

namespace orn::Updater {

enum class UnsignedCatalogues { refused, accepted };

// The build's choice; the same for the whole life of the program.
UnsignedCatalogues build_unsigned_policy();

inline const char* unsigned_policy_text(UnsignedCatalogues policy) {
    return policy == UnsignedCatalogues::accepted ? "unsigned catalogues allowed"
                                                  : "unsigned catalogues refused";
}

}  // namespace orn::Updater
