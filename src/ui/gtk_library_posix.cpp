#define ZYT_GTK_LIBRARY_NO_REDIRECT
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "ui/gtk_library.h"

namespace orn::Updater::gtk {

Library library;

namespace {

bool open_library() {
    // Global, so that the toolkit's own modules (themes, input methods) find
    // its symbols as they would in a linked program. Never closed: the
    // toolkit cannot be unloaded.
    void* handle = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!handle) return false;
    Library found;
    bool complete = true;
    const auto resolve = [&](const char* name, auto& pointer) {
        using Pointer = std::remove_reference_t<decltype(pointer)>;
        pointer = reinterpret_cast<Pointer>(dlsym(handle, name));
        complete = complete && pointer;
    };
#define ZYT_GTK_RESOLVE(name) resolve(#name, found.name);
    ZYT_GTK_FUNCTIONS(ZYT_GTK_RESOLVE)
#undef ZYT_GTK_RESOLVE
    if (complete) library = found;
    return complete;
}

}  // namespace

bool load() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = open_library(); });
    return loaded;
}

}  // namespace orn::Updater::gtk
