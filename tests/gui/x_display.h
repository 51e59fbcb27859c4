// The X display the window tests drive: finds a program's windows with
// xdotool, clicks and types with real (XTEST) input and takes screenshots
// with ImageMagick. Every call runs a command and fails the test when it
// fails; nothing here talks to the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orn::test {

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XDisplay {
  public:
    // The display of the test process, or "" when there is none.
    static std::string name() {
        const char* display = std::getenv("DISPLAY");
        return display ? display : "";
    }

    // Runs a shell command and returns its standard output; `ok` tells
    // whether it exited with 0.
    static std::string run(const std::string& command, bool* ok = nullptr) {
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            if (ok) *ok = false;
            return out;
        }
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        const int status = pclose(pipe);
        if (ok) *ok = status == 0;
        return out;
    }

    // The first visible window of process `pid` (of any process when 0)
    // whose title is exactly `title`, waiting up to `seconds`; "" (and a
    // test failure) when none.
    static std::string find_window(int pid, const std::string& title, int seconds = 10) {
        bool ok = false;
        std::string id;
        const std::string owner = pid ? " --pid " + std::to_string(pid) : "";
        // A search fails at once with BadWindow when another window closes
        // while it walks the tree (a dialog just answered): search again
        // until the time is up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const std::string out =
                run("timeout " + std::to_string(std::max<long long>(left.count(), 100) / 1000.0) +
                        " xdotool search --all --sync --onlyvisible" + owner + " --name '^" +
                        title + "$' 2>/dev/null",
                    &ok);
            id = out.substr(0, out.find('\n'));
            if (ok && !id.empty()) break;
            run("sleep 0.2");
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(ok && !id.empty()) << "no window \"" << title << "\" of process " << pid;
        // Mapped is not yet drawn: input before the first frame can be lost.
        run("sleep 0.3");
        return id;
    }

    static WindowGeometry geometry(const std::string& window) {
        WindowGeometry g;
        const std::string out = run("xdotool getwindowgeometry --shell " + window);
        std::sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y,
                    &g.width, &g.height);
        EXPECT_GT(g.width, 0) << out;
        return g;
    }

    // A left click at a point of the window (relative to its top left).
    static void click(const std::string& window, int x, int y) {
        bool ok = false;
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                std::to_string(y) + " click 1",
            &ok);
        EXPECT_TRUE(ok);
    }

    // Sends a key ("Return", "Escape") to the window's focused widget.
    static void key(const std::string& window, const std::string& keysym) {
        bool ok = false;
        run("xdotool keydown --window " + window + " " + keysym, &ok);
        EXPECT_TRUE(ok);
        // The press may already have closed the window: the release can fail.
        run("xdotool keyup --window " + window + " " + keysym + " 2>/dev/null");
    }

    // The first child of process `pid`, waiting up to `seconds`; 0 if none.
    static int child_of(int pid, int seconds = 10) {
        for (int i = 0; i < seconds * 10; ++i) {
            const std::string out = run("pgrep -P " + std::to_string(pid));
            if (!out.empty()) return std::atoi(out.c_str());
            run("sleep 0.1");
        }
        ADD_FAILURE() << "process " << pid << " started no other";
        return 0;
    }

    // Saves the window as a PNG; true when the file was written.
    static bool screenshot(const std::string& window, const std::string& file) {
        bool ok = false;
        run("import -window " + window + " '" + file + "' 2>/dev/null", &ok);
        EXPECT_TRUE(ok) << file;
        return ok;
    }
};

}  // namespace orn::test
