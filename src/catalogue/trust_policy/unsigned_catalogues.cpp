// Compiled once per build: with ZYT_ALLOW_UNSIGNED defined only when the
// build option of that name is ON. No environment or file can change it.
#include "catalogue/trust_policy.h"

namespace orn::Updater {

UnsignedCatalogues build_unsigned_policy() {
#ifdef ZYT_ALLOW_UNSIGNED
    return UnsignedCatalogues::accepted;
#else
    return UnsignedCatalogues::refused;
#endif
}

}  // namespace orn::Updater
