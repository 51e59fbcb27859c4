// Only the parts that need no display: which links reach the desktop.
#include <gtest/gtest.h>

#include <string>

#include "ui/gtk_dialogs.h"

namespace orn::Updater::gtk {
namespace {

TEST(GtkDialogs, OnlyWebLinksWithAHostAreOpened) {
    const struct {
        std::string url;
        bool web;
    } cases[] = {
        {"http://zyt-game.net/changes/2.0.html", true},
        {"https://zyt-game.net/changes", true},
        {"HTTPS://zyt-game.net/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://zyt-game.net/changes", false},
        {"http:///no-host", false},
        {"http://", false},
        {"httpx://zyt-game.net/", false},
        {"/usr/share/doc/changes", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_web_link(c.url), c.web) << c.url;
}

}  // namespace
}  // namespace orn::Updater::gtk
