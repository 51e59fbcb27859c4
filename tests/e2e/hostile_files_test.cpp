// The updater and the publisher meet JSON files they did not write: a FIFO
// where a file belongs, a document nested tens of thousands of levels deep, a
// string with an escaped NUL. Each is refused at once with a message, with
// the stack limited to 1 MiB, instead of waiting for ever or crashing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/updater_run.h"

namespace orn::test {
namespace {

const double kTimeout = 30;

std::vector<std::string> with_small_stack(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -s 1024 && exec \"$@\"", "sh"});
    return argv;
}

std::string nested_arrays(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Empty content stands for a FIFO.
void place(const TempDir& dir, const std::string& name, const std::string& content) {
    if (content.empty()) {
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    } else {
        dir.write(name, content);
    }
}

struct Case {
    std::string name, content, message;
};

const std::string kNotRegular = ": (22) Not a regular file";

TEST(HostileFiles, UpdaterConfigurationIsRefusedAtOnce) {
    const Case cases[] = {
        {"a FIFO", "", "autoupdate.cfg" + kNotRegular},
        // 64 KiB, all of which the updater reads.
        {"32k nested arrays", nested_arrays(32768), "JSON error: nesting too deep"},
        {"an escaped NUL", R"({"version": "1.0\u0000.0"})", "JSON error: a string holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        place(dir, "autoupdate.cfg", c.content);
        ProgramOptions options = updater_options(dir);
        options.timeout_seconds = kTimeout;
        ProgramResult r = run_program(with_small_stack(updater_argv({"init"})), options);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(HostileFiles, PublisherRefusesMetadataAndCatalogueAtOnce) {
    const std::string meta = R"({"version": "1.0", "launch": "a.txt"})";
    const std::string deep = nested_arrays(300000);
    struct PublishCase : Case {
        std::string catalogue;  // none when empty
    };
    const PublishCase cases[] = {
        {{"metadata as a FIFO", "", "meta.json" + kNotRegular}, ""},
        {{"deep metadata", deep, "meta.json: JSON error: nesting too deep"}, ""},
        {{"deep catalogue member", meta, "catalogue: JSON error: nesting too deep"},
         R"({"download_url": "http://127.0.0.1:1/o/", "extra": )" + deep + "}"},
    };
    for (const PublishCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("release/core/common/a.txt", "a");
        place(dir, "meta.json", c.content);
        if (!c.catalogue.empty()) dir.write("store/versions/release", c.catalogue);
        ProgramOptions options;
        options.timeout_seconds = kTimeout;
        ProgramResult r = run_program(
            with_small_stack({ZYT_PUBLISH_EXE, "--store", dir / "store", "--branch", "release",
                              "--release", dir / "release", "--metadata", dir / "meta.json",
                              "--download-url", "http://127.0.0.1:1/o/"}),
            options);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output.substr(0, 2000);
    }
}

}  // namespace
}  // namespace orn::test
