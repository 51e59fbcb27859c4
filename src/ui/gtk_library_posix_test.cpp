// The toolkit stays out of the process until a window is wanted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#define ZYT_GTK_LIBRARY_NO_REDIRECT
#include "ui/gtk_library.h"

namespace orn::Updater::gtk {
namespace {

bool mapped(const std::string& library_name) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library_name) != std::string::npos;
}

TEST(GtkLibrary, LoadedOnlyWhenAskedAndEveryFunctionFound) {
    // This binary links the front-end layer as the updater does: a console
    // run must not pay for the toolkit's libraries.
    ASSERT_FALSE(mapped("libgtk-3.so"));
    ASSERT_FALSE(mapped("libglib-2.0.so"));

    ASSERT_TRUE(load());
    EXPECT_TRUE(mapped("libgtk-3.so"));
    int missing = 0;
#define ZYT_GTK_CHECK(name) missing += library.name == nullptr;
    ZYT_GTK_FUNCTIONS(ZYT_GTK_CHECK)
#undef ZYT_GTK_CHECK
    EXPECT_EQ(missing, 0);
    // A call through the table reaches the library.
    gchar* fixed = library.g_utf8_make_valid("ab\xff", 3);
    EXPECT_STREQ(fixed, "ab\xef\xbf\xbd");
    library.g_free(fixed);
    EXPECT_TRUE(load());
}

}  // namespace
}  // namespace orn::Updater::gtk
