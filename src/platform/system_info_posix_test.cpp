/*
 * Checks how the locale tag is drawn from environment variables, and how that tag, the
 * architecture name and the OS facts read on Linux. ScopedEnv objects set the variables for one
 * case at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system_info.h"
#include "support/scoped_env.h"

namespace orn {
namespace {

using test::ScopedEnv;

TEST(SystemFacts, LocaleTagFollowsTheLocaleVariables) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* tag;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. Encoding and modifier are dropped, so
    // ca_ES@valencia gives ca-ES; C and POSIX count as en-US.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA"},
        {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR"},
        {nullptr, nullptr, "ca_ES@valencia", "ca-ES"},
        {nullptr, nullptr, "es_419.UTF-8", "es-419"},
        {nullptr, nullptr, "ru", "ru"},
        {nullptr, nullptr, "C.UTF-8", "en-US"},
        {nullptr, nullptr, "POSIX", "en-US"},
        {nullptr, nullptr, "garbage value", "?"},
        {"", "", "", "?"},
        {nullptr, nullptr, nullptr, "?"},
    };
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages),
            lang("LANG", c.lang);
        EXPECT_EQ(c.tag, user_locale_tag()) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(SystemFacts, DescribeLinux) {
    ScopedEnv all("LC_ALL", "nl_NL.UTF-8");
#if defined(__x86_64__)
    EXPECT_EQ("linux_x86_64", architecture_name());
#endif
    const std::string d = os_description();
    EXPECT_EQ(0, d.rfind("Linux ", 0)) << d;
    // "; nl-NL" is seven characters long, so the tag must close the description.
    EXPECT_EQ("; nl-NL", d.substr(d.size() - 7)) << d;
    EXPECT_EQ(0u, os_version());
}

}  // namespace
}  // namespace orn
