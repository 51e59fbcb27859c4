/*
 * Checks the usage texts and the scan for help and version requests, then two helpers of the init
 * command: the check of a server URL and the summary printed after the configuration is written.
 * The tests call these functions directly with literal input and compare strings, with no
 * installation involved. Most cases sit in tables, and each table check prints its input when it
 * fails.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/init_options.h"

namespace orn::Updater {
namespace {

// Puts a program name in front, because info_request() ignores the first element; without it the
// first word of a case would go unread.
std::vector<PathString> argv_of(std::initializer_list<const char*> words) {
    std::vector<PathString> v{to_native("ZYT_updater")};
    for (const char* w : words) v.push_back(to_native(w));
    return v;
}

// Each case is a command line without the program name. The pairs to watch are "--console help",
// where help is still the command word, and "install help", where a command came first. In
// "--lockname --help update" the second word is consumed as the lock's name, so nothing is asked
// for.
TEST(InfoRequestTest, HelpAndVersionAnywhereButAsAnOptionsValue) {
    struct Case {
        std::initializer_list<const char*> args;
        InfoRequest expected;
    } cases[] = {
        {{}, InfoRequest::none},
        {{"--help"}, InfoRequest::help},
        {{"-h"}, InfoRequest::help},
        {{"help"}, InfoRequest::help},
        {{"--console", "help"}, InfoRequest::help},
        {{"init", "--help"}, InfoRequest::help},
        {{"--version"}, InfoRequest::version},
        {{"--console", "--version"}, InfoRequest::version},
        {{"--version", "-h"}, InfoRequest::help},
        {{"install", "help"}, InfoRequest::none},  // a module called "help"
        {{"--lockname", "--help", "update"}, InfoRequest::none},
        {{"--module", "-h", "init"}, InfoRequest::none},
        {{"--basedir", "help"}, InfoRequest::none},
        {{"update", "--lockname"}, InfoRequest::none},
    };
    for (const Case& c : cases) {
        const std::vector<PathString> argv = argv_of(c.args);
        // On failure this prints the last word of the line, which is the program name for the
        // empty case.
        EXPECT_EQ(info_request(argv), c.expected) << path_utf8(argv.back());
    }
}

// Searches for fragments rather than comparing the whole help, so wording and order may change as
// long as these parts remain. The exit code fragment also pins the value 10001 and its low byte
// 17.
TEST(UsageTest, HelpNamesEveryCommandOptionExitCodeAndTheLog) {
    const std::string help = help_text();
    for (const char* word :
         {"init [LANG [ARCH]] [--server URL] [--module NAME]... [--key HEX]", "update", "install",
          "uninstall", "repair", "regfiles ZIPDB MODULE", "--basedir DIR", "--run", "--console",
          "--lockname NAME", "--waitpid PID", "0 done, 1 failed, 2 cancelled, 10001 (17 on POSIX)",
          "autoupdate_log.txt"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(command_usage("regfiles"), "Usage: ZYT_updater regfiles ZIPDB MODULE");
    // rfind with position 0 can match only at the start, so this tests that an unknown command
    // gets the summary as a prefix.
    EXPECT_EQ(command_usage("nonsense").rfind("Usage: ZYT_updater [options] [command", 0), 0u);
    EXPECT_EQ(std::string(UsageError("bad", "repair").what()),
              "bad\nUsage: ZYT_updater repair [BRANCH]");
}

// Rejected cases look for a fragment of the message, enough to tell which rule refused the URL:
// the scheme, the host, the ending, a query or spaces.
TEST(InitOptionsTest, ServerUrlMustBeACatalogueBase) {
    struct Case {
        const char* url;
        const char* problem;  // a part of the message; nullptr: accepted
    } cases[] = {
        {"http://127.0.0.1:8080/zyt/versions/", nullptr},
        {"https://cdn.example.com/versions/", nullptr},
        {"ftp://h/zyt/versions/", "http:// or https://"},
        {"127.0.0.1/zyt/versions/", "http:// or https://"},
        {"http:///zyt/versions/", "no host"},
        {"http://", "no host"},
        {"http://h/zyt/versions", "end in \"/versions/\""},
        {"http://h/zyt/", "end in \"/versions/\""},
        {"http://versions/", "end in \"/versions/\""},  // the host is no path
        {"http://h/zyt/versions/?x=1", "query"},
        {"http://h/a b/versions/", "spaces"},
    };
    for (const Case& c : cases) {
        const std::string problem = server_url_problem(c.url);
        // An accepted URL must give an empty string, not merely a message without the known
        // fragments.
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "") << c.url;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.url << ": " << problem;
    }
}

// The first half compares the whole text, which also proves that no line about trusted keys
// appears for a count of 0.
TEST(InitOptionsTest, SummaryShowsWhatWasWritten) {
    InstallConfig config;
    config.lang = "DE";
    config.arch = "x86_64";
    EXPECT_EQ(init_summary("/games/zyt", config, 0),
              "Wrote autoupdate.cfg in /games/zyt\n"
              "  language:     DE\n"
              "  architecture: x86_64\n"
              "  server:       the built-in catalogue servers\n"
              "  modules:      none (set \"modules\" before updating)");
    // The same configuration is filled further, so the second summary shows the given server, the
    // modules joined by a comma and the line for 2 keys.
    config.update_url = "http://h/zyt/versions/";
    config.modules = {"base", "world"};
    const std::string text = init_summary("/games/zyt", config, 2);
    EXPECT_NE(text.find("  server:       http://h/zyt/versions/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  modules:      base,world\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  trusted keys: Config/trusted_keys.txt (2 keys)"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace orn::Updater
