/*
 * Runs make_executable_if_program on real files in a temporary folder. The first test pairs
 * content and starting mode with the expected result, final mode and unchanged bytes; the second
 * expects an OSError with a given code and the path in its message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/executable_bits.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace orn {
namespace {

// lstat reports a link's own mode, not its target's; the mask drops the file type bits.
mode_t mode_of(const PathString& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ExecutableBits, ProgramsGainExecuteWhereTheyCanBeRead) {
    // Each read bit in `before` brings its execute bit: 0640 has read bits 0440, shifted right by
    // two 0110, which gives 0750.
    struct Case {
        const char* name;
        std::string content;
        mode_t before;
        bool program;
        mode_t after;
    } cases[] = {
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         0644, true, 0755},
        {"script", "#!/bin/sh\necho hi\n", 0640, true, 0750},
        {"owner_only", "#!", 0600, true, 0700},
        {"already", "#!/bin/sh\n", 0755, true, 0755},
        {"text", "# comment\n", 0644, false, 0644},
        {"short_elf",
         "\x7f"
         "EL",
         0644, false, 0644},
        {"windows_exe", "MZ\x90", 0644, false, 0644},
        {"empty", "", 0644, false, 0644},
        {"elf_later",
         "x\x7f"
         "ELF",
         0644, false, 0644},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.content);
        const PathString path = dir / c.name;
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        EXPECT_EQ(make_executable_if_program(path), c.program);
        EXPECT_EQ(mode_of(path), c.after);
        EXPECT_EQ(test::read_file(path), c.content);
    }
}

TEST(ExecutableBits, LinksAndNonFilesAreRefusedUntouched) {
    test::TempDir dir;
    dir.write("target.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((dir / "target.sh").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "target.sh").c_str(), (dir / "link").c_str()), 0);
    // Nothing opens this FIFO for writing, so an open that waited would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);

    // The link and the missing name fail in the open itself; the FIFO and the folder open, then
    // fail the regular-file check with EINVAL.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"link", ELOOP}, {"fifo", EINVAL}, {"folder", EINVAL}, {"missing", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            make_executable_if_program(dir / c.name);
            ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(path_utf8(dir / c.name)), std::string::npos);
        }
    }
    // Had the link been followed, the script would now be 0755.
    EXPECT_EQ(mode_of(dir / "target.sh"), 0644u);
}

}  // namespace
}  // namespace orn
