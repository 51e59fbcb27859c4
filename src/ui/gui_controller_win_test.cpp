// The Win32 window front-end, driven the way a user would: messages to the
// progress window's controls, and a helper thread that finds each modal
// dialog or message box by its caption, reads its controls and presses a
// button. Needs a display (xvfb-run under Wine).
#include <windows.h>

#include "platform/platform_setup.h"
// After windows.h: it needs its types.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "support/child_process_win.h"
#include "support/eventually.h"
#include "ui/gui_controller.h"
#include "ui/resources/dialog_ids.h"

namespace orn::Updater {
namespace {

using test::eventually;

// Text past 2047 characters is cut, and a window that is null or gone leaves the zeroed buffer, so
// the result is then an empty string rather than an error.
std::wstring text_of(HWND window) {
    wchar_t buffer[2048] = {};
    GetWindowTextW(window, buffer, 2048);
    return buffer;
}

// The static text (id -1) of a dialog, read the way any program would.
std::wstring static_text_of(HWND dialog) {
    wchar_t buffer[2048] = {};
    // If several controls share the id -1, GetDlgItemTextW takes the first it finds, so the text
    // under test has to come first among them in the template.
    GetDlgItemTextW(dialog, -1, buffer, 2048);
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The id stays 0 when the window has gone in the meantime, and no running test process has id 0,
// so the answer is then false.
bool ours(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId();
}

// The progress window: this process's dialog with a progress bar 1000.
HWND find_progress_window() {
    HWND found = nullptr;
    // The lambda captures nothing because it has to convert to a plain callback pointer; the
    // address of the outer `found` travels through the LPARAM instead.
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            HWND bar = GetDlgItem(window, ZYT_CONTROL_PROGRESS_BAR);
            // Progress bars are common in other programs' dialogs too, so the process, the dialog
            // class and the class of the control must all match. `!bar` comes before
            // `class_of(bar)`, which needs a real handle.
            if (!ours(window) || class_of(window) != L"#32770" || !bar ||
                class_of(bar) != PROGRESS_CLASSW)
                return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            // FALSE ends the enumeration at the first match, so a second matching window would go
            // unnoticed.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A visible top-level dialog of this process with `caption`.
HWND find_dialog(const std::wstring& caption) {
    // FindWindowW searches the whole desktop and returns one match. If another process shows a
    // dialog with the same caption, `ours` turns it down and the result is null, which the caller
    // can only retry.
    HWND window = FindWindowW(L"#32770", caption.c_str());
    // The visibility check keeps the helper thread from reading a dialog that exists but has not
    // been shown yet, when its controls may still lack their texts.
    return window && ours(window) && IsWindowVisible(window) ? window : nullptr;
}

// Everything the controls of a message box say, one text after another.
std::wstring all_texts(HWND dialog) {
    std::wstring texts;
    // Walks the direct children in z-order. The bar after each text marks its end, so a search for
    // "File is busy|" fails if the control says anything after the message.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        texts += text_of(c) + L"|";
    return texts;
}

// Waits on a helper thread for the dialog captioned `caption`, lets `act`
// read it, then ends it with command `button`. The main thread meanwhile
// sits in the modal call under test.
class DialogDriver {
  public:
    // The thread starts inside the initializer list and owns copies of the three arguments. What
    // `act` itself captures by reference is not copied, so those locals must be declared before
    // the driver in order to outlive its thread.
    DialogDriver(std::wstring caption, std::function<void(HWND)> act,
                 std::function<void(HWND)> press)
        : thread_([this, caption, act, press] {
              HWND dialog = nullptr;
              // When the dialog never appears the thread ends with `found_` still false, and
              // join() reports that to the test instead of hanging.
              if (!eventually([&] { return (dialog = find_dialog(caption)) != nullptr; }, 20))
                  return;
              found_ = true;
              // Reading comes before pressing, because the press ends the dialog and its controls
              // go with it.
              act(dialog);
              press(dialog);
          }) {}
    DialogDriver(std::wstring caption, std::function<void(HWND)> act, int button)
        : DialogDriver(std::move(caption), std::move(act), [button](HWND dialog) {
              // Builds the message a real click sends: the button's id in the low word, BN_CLICKED
              // in the high word and the button's handle as LPARAM. Posting lets the helper thread
              // go on without waiting for the dialog to handle it.
              PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                           reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
          }) {}
    // Destroying a std::thread that is still joinable terminates the program, so a test that
    // returns early still has to wait here.
    ~DialogDriver() { join(); }
    // True once the dialog was found and handled.
    bool join() {
        // The check makes a second call harmless: a test joins to get the answer, and the
        // destructor joins again.
        if (thread_.joinable()) thread_.join();
        return found_;
    }

  private:
    // Must stay declared before `thread_`: members are built in that order, and the thread may
    // write this flag as soon as it starts.
    std::atomic<bool> found_{false};
    std::thread thread_;
};

// The LPARAM carries what a keyboard would report: a repeat count of 1, and for the release also
// bit 30 (the key was down) and bit 31 (it is going up).
void post_key(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// Gives each test its own controller and looks up the handles of its window, bar and Cancel button
// once. They are borrowed: the window belongs to the controller and dies with it.
class GuiControllerWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Windows always has a desktop; Wine has one only on an X display.
        const char* display = std::getenv("DISPLAY");
        // The skip has to come before the controller is built, since building it creates the
        // window.
        if (test::running_under_wine() && (!display || !*display))
            GTEST_SKIP() << "no X display for Wine's windows (run under xvfb-run)";
        gui_ = std::make_unique<GuiController>();
        window_ = find_progress_window();
        // A fatal failure here keeps the test body from running with null handles.
        ASSERT_NE(window_, nullptr);
        bar_ = GetDlgItem(window_, ZYT_CONTROL_PROGRESS_BAR);
        cancel_ = GetDlgItem(window_, IDCANCEL);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no controller to check.
        if (!gui_) return;
        // The controller must be gone before the check below, which expects its destructor to have
        // destroyed the window and not just hidden it.
        gui_.reset();
        EXPECT_FALSE(IsWindow(window_)) << "the window outlived its controller";
    }

    bool bar_is_marquee() const { return (GetWindowLongPtrW(bar_, GWL_STYLE) & PBS_MARQUEE) != 0; }
    int bar_position() const { return static_cast<int>(SendMessageW(bar_, PBM_GETPOS, 0, 0)); }

    std::unique_ptr<GuiController> gui_;
    HWND window_ = nullptr;
    HWND bar_ = nullptr;
    HWND cancel_ = nullptr;
};

// The resource templates as the loader sees them: the frame's style bits,
// the size in dialog units and the number of controls. (At run time Windows
// adds a caption to every top-level window without WS_POPUP, so the style
// has to be read from the template. WS_CAPTION is WS_BORDER | WS_DLGFRAME.)
TEST(GuiResourcesWinTest, DialogTemplatesHaveTheirFramesAndSizes) {
    struct Case {
        int id;
        DWORD required, forbidden;
        short width, height, controls;
    };
    // WS_CAPTION contains WS_BORDER and WS_DLGFRAME. The progress template requires the first and
    // forbids the second, so it has a thin border but no caption, while both modal dialogs need
    // the full set.
    const DWORD modal = DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_CAPTION;
    const Case cases[] = {
        {ZYT_DIALOG_PROGRESS, WS_BORDER | DS_CENTER, WS_POPUP | WS_DLGFRAME | WS_SYSMENU, 262, 100,
         3},
        {ZYT_DIALOG_UPDATE_OFFER, modal, 0, 253, 80, 4},
        {ZYT_DIALOG_SELF_UPDATED, modal, 0, 309, 176, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A null module means the running executable, so the dialog resources have to be linked
        // into the test program. 5 is the resource type RT_DIALOG.
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(c.id), MAKEINTRESOURCEW(5));
        ASSERT_NE(found, nullptr);
        const auto* t =
            static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
        ASSERT_NE(t, nullptr);
        // Reads a 16-bit value at a byte offset. The fields before the style take 2 + 2 + 4 + 4
        // bytes, which puts the style at 12, the control count at 16, x and y at 18 and 20, and
        // the size at 22 and 24.
        const auto word = [t](int at) { return *reinterpret_cast<const WORD*>(t + at); };
        // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, extended
        // style, style, control count, x, y, cx, cy.
        ASSERT_EQ(word(0), 1);
        // An old-style DLGTEMPLATE has its fields at other offsets, so the two header checks are
        // fatal: the reads below would mean nothing.
        ASSERT_EQ(word(2), 0xFFFF);
        const DWORD style = *reinterpret_cast<const DWORD*>(t + 12);
        // Required bits must all be set, hence the comparison with the mask itself; for the
        // forbidden ones a single set bit is enough to fail.
        EXPECT_EQ(style & c.required, c.required) << std::hex << style;
        EXPECT_EQ(style & c.forbidden, 0u) << std::hex << style;
        EXPECT_EQ(static_cast<short>(word(16)), c.controls);
        EXPECT_EQ(static_cast<short>(word(22)), c.width);
        EXPECT_EQ(static_cast<short>(word(24)), c.height);
    }
}

TEST_F(GuiControllerWinTest, WindowStartsAsTheResourceHasIt) {
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_EQ(text_of(window_), L"");
    EXPECT_EQ(static_text_of(window_), L"Initializing...");
    // Before the first begin_task the total is unknown, so the bar already runs as a marquee.
    EXPECT_TRUE(bar_is_marquee());
    EXPECT_EQ(text_of(cancel_), L"Cancel");
}

// Every way the user can ask to stop: the button, Enter, Escape and closing
// the window. Escape and Enter count even while the button is hidden.
TEST_F(GuiControllerWinTest, EveryWayToCancelHoldsUntilTheNextStage) {
    // `cancellable` decides whether the button is shown, and `ask` makes the request by posting,
    // so it is only queued until the window's messages are dispatched.
    struct Case {
        const char* name;
        bool cancellable;
        std::function<void(HWND window, HWND button)> ask;
    };
    const Case cases[] = {
        {"button click", true, [](HWND, HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }},
        {"Escape, button hidden", false, [](HWND w, HWND) { post_key(w, VK_ESCAPE); }},
        {"Enter, button hidden", false, [](HWND w, HWND) { post_key(w, VK_RETURN); }},
        {"close", true, [](HWND w, HWND) { PostMessageW(w, WM_CLOSE, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui_->begin_task("Working...", c.cancellable, 10, false);
        EXPECT_EQ(IsWindowVisible(cancel_) != FALSE, c.cancellable);
        // From the second case on, this also shows that nothing of the previous case's request is
        // left over.
        EXPECT_FALSE(gui_->is_cancelled());
        EXPECT_NO_THROW(gui_->sleep(0));
        c.ask(window_, cancel_);
        // Returns as soon as the window raises the signal.
        EXPECT_THROW(gui_->sleep(20), UserCancelled);
        EXPECT_TRUE(gui_->is_cancelled());
        // Throwing does not use up the request: a second sleep in the same stage throws again,
        // even with no time to wait. Only the begin_task below clears it.
        EXPECT_THROW(gui_->sleep(0), UserCancelled);
        gui_->begin_task("Next", true, 0, false);
        EXPECT_FALSE(gui_->is_cancelled());
        EXPECT_NO_THROW(gui_->sleep(0));
    }
}

TEST_F(GuiControllerWinTest, SleepWithoutCancelWaitsItsTime) {
    gui_->begin_task("Waiting", true, 0, false);
    const ULONGLONG start = GetTickCount64();
    EXPECT_NO_THROW(gui_->sleep(0.3f));
    // The tick counter moves in steps of some 10 to 16 ms, so a full wait of 300 ms can measure a
    // little less. There is no upper limit, as a busy machine may take longer.
    EXPECT_GE(GetTickCount64() - start, 280u);
}

TEST_F(GuiControllerWinTest, StatusTextChangesAtMostOncePerSecondBarEveryTime) {
    gui_->begin_task("Downloading updates...", true, 4, false);
    // A stage's title shows at once.
    EXPECT_EQ(static_text_of(window_), L"Downloading updates...");
    gui_->set_progress(0.25, "too soon");
    // The bar counts in thousandths, so 0.25 is 250. It moves although the text passed along is
    // held back, the title having been shown less than a second ago.
    EXPECT_EQ(bar_position(), 250);
    EXPECT_EQ(static_text_of(window_), L"Downloading updates...");
    // Just over the one-second interval, so the next text is due.
    Sleep(1100);
    gui_->set_progress(0.5, "Downloading updates...\n1.0 / 4.0 MBytes");
    EXPECT_EQ(bar_position(), 500);
    EXPECT_EQ(static_text_of(window_), L"Downloading updates...\n1.0 / 4.0 MBytes");
    // This follows the shown text at once, so the bar moves to 750 while the new text is dropped;
    // it does not turn up later either.
    gui_->set_progress(0.75, "again too soon");
    EXPECT_EQ(bar_position(), 750);
    EXPECT_EQ(static_text_of(window_), L"Downloading updates...\n1.0 / 4.0 MBytes");
    Sleep(1100);
    // An empty text leaves the status alone, however late it comes.
    gui_->set_progress(0.8, "");
    // The empty text must not restart the interval: the next call follows without a pause, and its
    // text is expected to show.
    EXPECT_EQ(bar_position(), 800);
    EXPECT_EQ(static_text_of(window_), L"Downloading updates...\n1.0 / 4.0 MBytes");
    // Non-ASCII text arrives as UTF-8 and shows as the same characters.
    gui_->set_progress(0.9, "Fertig \xc3\xa4\xc3\xb6\xc3\xbc");
    EXPECT_EQ(static_text_of(window_), L"Fertig \u00e4\u00f6\u00fc");
    // The next stage's title is not held back by the last text.
    gui_->begin_task("Installing...", false, 1, false);
    EXPECT_EQ(static_text_of(window_), L"Installing...");
    // The new stage also starts from zero, although the last one had reached 900.
    EXPECT_EQ(bar_position(), 0);
}

// Goes from marquee to counting and back twice, because each stage has to add or remove the style
// itself, whatever the previous one left.
TEST_F(GuiControllerWinTest, BarIsMarqueeForAnUnknownTotalAndCountsToAThousandOtherwise) {
    gui_->begin_task("Checking for updates...", false, 0, false);
    EXPECT_TRUE(bar_is_marquee());
    gui_->begin_task("Downloading updates...", true, 3000, true);
    EXPECT_FALSE(bar_is_marquee());
    PBRANGE range{};
    SendMessageW(bar_, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1000);
    EXPECT_EQ(bar_position(), 0);
    gui_->add_progress(1000);
    // 1000 of 3000 is 333.3 thousandths, and the fraction is cut off.
    EXPECT_EQ(bar_position(), 333);
    gui_->begin_task("Cleaning up...", false, 0, false);
    EXPECT_TRUE(bar_is_marquee());
    gui_->begin_task("Installing...", false, 7, false);
    EXPECT_FALSE(bar_is_marquee());
    EXPECT_EQ(bar_position(), 0);
}

TEST_F(GuiControllerWinTest, BarAndWindowShowAndHide) {
    gui_->show_progress_bar(false);
    EXPECT_FALSE(IsWindowVisible(bar_));
    // The bar has to be back before the window is hidden: IsWindowVisible is false for a child
    // whose parent is hidden, so the bar can only be judged while the window shows.
    gui_->show_progress_bar(true);
    EXPECT_TRUE(IsWindowVisible(bar_));
    gui_->show_window(false);
    EXPECT_FALSE(IsWindowVisible(window_));
    gui_->show_window(true);
    EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(GuiControllerWinTest, WaitForProcessEndsWithTheProcessTimeOrCancel) {
    {
        test::ChildProcess child(test::child_command({L"sleep", L"1000"}));
        const ULONGLONG start = GetTickCount64();
        EXPECT_TRUE(gui_->wait_for_process(child.pid(), 120));
        // The child lives for about a second and the wait may last 120, so a limit of 60 seconds
        // tells the two endings apart with room for a slow machine.
        EXPECT_LT(GetTickCount64() - start, 60000u) << "waited for the time, not the process";
        EXPECT_EQ(child.wait(0), 0u);
    }
    {
        // This child outlives both waits. The first returns false because its 0.3 seconds run out;
        // the second would last 120 seconds but ends in UserCancelled through the posted click.
        test::ChildProcess child(test::child_command({L"sleep", L"60000"}));
        gui_->begin_task("Waiting for the updater to finish...", true, 0, false);
        EXPECT_FALSE(gui_->wait_for_process(child.pid(), 0.3f));
        PostMessageW(cancel_, BM_CLICK, 0, 0);
        EXPECT_THROW(gui_->wait_for_process(child.pid(), 120), UserCancelled);
        // Without this the child would go on sleeping for the rest of its minute.
        child.kill();
    }
}

TEST_F(GuiControllerWinTest, WaitForProcessThatCannotBeOpenedCountsAsEnded) {
    // Declared outside the block so that the id survives the ChildProcess object, whose
    // destruction has to come before the wait.
    uint32_t ended;
    {
        test::ChildProcess child(test::child_command({L"exit", L"0"}));
        ended = child.pid();
        ASSERT_EQ(child.wait(60), 0u);
    }
    // The child's last handle is closed: its id names no process now.
    EXPECT_TRUE(gui_->wait_for_process(ended, 30));
    // Process ids are multiples of four; this one cannot exist.
    EXPECT_TRUE(gui_->wait_for_process(0xFFFFFFF1u, 30));
}

// An empty `url` stands for an offer without a changelog. `press` is a function rather than a
// button id so that one case can answer with the Escape key.
struct OfferCase {
    const char* name;
    std::string url;
    std::function<void(HWND)> press;
    bool answer;
};

TEST_F(GuiControllerWinTest, UpdateOfferShowsTheVersionsAndTheLinkAndAnswers) {
    const auto click = [](int id) {
        return
            [id](HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); };
    };
    const std::string url = "https://example.invalid/zyt/changes-1.2.html";
    const OfferCase cases[] = {
        {"update now", url, click(IDOK), true},
        {"later", url, click(IDCANCEL), false},
        {"escape", "", [](HWND dialog) { post_key(dialog, VK_ESCAPE); }, false},
        {"no changelog, update now", "", click(IDOK), true},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateOffer offer{"1.1.0.0", "1.2.0.0", c.url};
        // The helper thread fills these while ask_update blocks this one. They may be read only
        // after join(), and they are declared before the driver so that they outlive it.
        std::wstring text, update, later, link_text, link_url;
        // `progress_visible` starts at the value the test rejects, so a callback that never ran
        // cannot pass for a hidden window.
        bool link_enabled = true, progress_visible = true;
        DialogDriver driver(
            L"New version is available",
            [&](HWND dialog) {
                text = static_text_of(dialog);
                update = text_of(GetDlgItem(dialog, IDOK));
                later = text_of(GetDlgItem(dialog, IDCANCEL));
                HWND link = GetDlgItem(dialog, ZYT_CONTROL_CHANGELOG_LINK);
                link_text = text_of(link);
                link_enabled = IsWindowEnabled(link);
                LITEM item{};
                // The zeroed item asks for link number 0. The URL is copied only if the control
                // returns it, so without a link `link_url` stays empty.
                item.mask = LIF_ITEMINDEX | LIF_URL;
                if (SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)))
                    link_url = item.szUrl;
                progress_visible = IsWindowVisible(window_);
            },
            c.press);
        // The log still holds earlier lines, such as those of the previous case, so only what is
        // added from here on is compared.
        const size_t log_before = gui_->pending_log().size();
        const bool answer = gui_->ask_update(offer);
        ASSERT_TRUE(driver.join()) << "the dialog did not show";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(text,
                  L"Do you want to update to 1.2.0.0 ?\n\nCurrently installed version is "
                  L"1.1.0.0");
        EXPECT_EQ(update, L"Update Now!");
        EXPECT_EQ(later, L"Later...");
        // Without a changelog the link stays in the dialog but is disabled and says so.
        if (c.url.empty()) {
            EXPECT_FALSE(link_enabled);
            EXPECT_EQ(link_text, L"Changelog is not available");
        } else {
            EXPECT_TRUE(link_enabled);
            EXPECT_NE(link_text.find(L"View Changelog"), std::wstring::npos) << link_text;
            EXPECT_EQ(link_url, to_native(c.url));
        }
        // The progress window has to be hidden while the question is open and back once it is
        // answered, whichever answer was given.
        EXPECT_FALSE(progress_visible);
        EXPECT_TRUE(IsWindowVisible(window_));
        EXPECT_EQ(gui_->pending_log().substr(log_before),
                  "STATUS: Asking to update to 1.2.0.0. Changelog: " + c.url + "\r\nSTATUS: Got " +
                      (c.answer ? "YES" : "NO") + "\r\n");
    }
}

TEST_F(GuiControllerWinTest, SelfUpdatedShowsTheVersionAndTheChangelogUnchanged) {
    // The literal is split after \x9c because a hex escape takes in every hex digit that follows,
    // and the "be" of the next word would count as two more.
    const std::string changelog =
        "2.0.0.0\r\n- Faster downloads\r\n- Fewer questions\r\n\r\n1.9.0.0\r\n- \xc3\x9c"
        "berarbeitet\r\n";
    std::wstring text, button, shown;
    bool read_only = false, progress_visible = true;
    DialogDriver driver(
        L"Self update succeeded",
        [&](HWND dialog) {
            text = static_text_of(dialog);
            button = text_of(GetDlgItem(dialog, IDOK));
            HWND edit = GetDlgItem(dialog, ZYT_CONTROL_CHANGELOG_TEXT);
            shown = text_of(edit);
            // Read-only is a style bit of the edit control, so it is read from the style like the
            // marquee bit of the bar.
            read_only = GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY;
            progress_visible = IsWindowVisible(window_);
        },
        IDOK);
    gui_->show_self_updated("2.0.0.0", changelog);
    ASSERT_TRUE(driver.join()) << "the dialog did not show";
    EXPECT_EQ(text, L"Welcome to ZYT_Updater 2.0.0.0");
    EXPECT_EQ(button, L"Proceed");
    // The whole text must come back with its blank line, CRLF line ends and non-ASCII letter
    // intact.
    EXPECT_EQ(shown, to_native(changelog));
    EXPECT_TRUE(read_only);
    EXPECT_FALSE(progress_visible);
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_NE(gui_->pending_log().find("STATUS: Successfully updated to 2.0.0.0\r\n"),
              std::string::npos);
}

// The message boxes: caption, whether they stay on top and hide the
// progress window, the answer of each button, and the log line.
TEST_F(GuiControllerWinTest, MessageBoxesAnswerAndLog) {
    // `call` gives every box the same shape. The info and error boxes have no answer to give, so
    // their lambdas return true and their rows expect true.
    struct Case {
        const char* name;
        std::function<bool(GuiController&)> call;
        const wchar_t* caption;
        const wchar_t* message;
        int button;
        bool answer;
        bool topmost_and_hides_window;
        std::string log;
    };
    const Case cases[] = {
        {"retry", [](GuiController& g) { return g.ask_retry("File is busy"); }, L"Error",
         L"File is busy", IDRETRY, true, false,
         "STATUS: Got RETRY when asked to retry: File is busy\r\n"},
        {"retry cancelled", [](GuiController& g) { return g.ask_retry("File is busy"); }, L"Error",
         L"File is busy", IDCANCEL, false, false,
         "STATUS: Got CANCEL when asked to retry: File is busy\r\n"},
        {"yes", [](GuiController& g) { return g.ask_yes_no("Restart now?"); }, L"Please, decide",
         L"Restart now?", IDYES, true, false,
         "STATUS: Asking Yes/No: Restart now?\r\nSTATUS: Got YES when asked: Restart now?\r\n"},
        {"no", [](GuiController& g) { return g.ask_yes_no("Restart now?"); }, L"Please, decide",
         L"Restart now?", IDNO, false, false,
         "STATUS: Asking Yes/No: Restart now?\r\nSTATUS: Got NO when asked: Restart now?\r\n"},
        {"info",
         [](GuiController& g) {
             g.show_info("Successfully updated to 1.2.0.0");
             return true;
         },
         L"Info", L"Successfully updated to 1.2.0.0", IDOK, true, true,
         "STATUS: Successfully updated to 1.2.0.0\r\n"},
        {"error",
         [](GuiController& g) {
             g.show_error("Can't connect");
             return true;
         },
         L"Error", L"Can't connect", IDOK, true, true, "ERROR: Can't connect\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring texts;
        bool topmost = false, progress_visible = false;
        DialogDriver driver(
            c.caption,
            [&](HWND box) {
                // Collects the texts of all controls, so the test need not know which of them
                // holds the message.
                texts = all_texts(box);
                topmost = GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST;
                progress_visible = IsWindowVisible(window_);
            },
            c.button);
        const size_t log_before = gui_->pending_log().size();
        EXPECT_EQ(c.call(*gui_), c.answer);
        ASSERT_TRUE(driver.join()) << "the box did not show";
        // Wine leaves MB_TOPMOST boxes in the normal band.
        if (!test::running_under_wine()) {
            // One flag covers both effects, since they go together in these rows: the info and
            // error boxes are topmost and hide the progress window, while the retry and yes/no
            // boxes do neither.
            EXPECT_EQ(topmost, c.topmost_and_hides_window);
        }
        EXPECT_EQ(progress_visible, !c.topmost_and_hides_window);
        EXPECT_TRUE(IsWindowVisible(window_));
        EXPECT_EQ(gui_->pending_log().substr(log_before), c.log);
        // The bar after the message makes sure that the control's text ends there.
        EXPECT_NE(texts.find(std::wstring(c.message) + L"|"), std::wstring::npos) << texts;
    }
}

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C for a debugger to pick up;
// a vectored handler sees it first.
std::vector<std::string>* debug_lines = nullptr;

// A vectored handler gets no argument of its own, so it reaches the test's list through the global
// pointer, and it ignores debug output while that is null.
LONG CALLBACK catch_debug_string(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    if (debug_lines && r.NumberParameters >= 2) {
        if (r.ExceptionCode == 0x40010006)  // DBG_PRINTEXCEPTION_C: length, char*
            debug_lines->emplace_back(reinterpret_cast<const char*>(r.ExceptionInformation[1]),
                                      static_cast<size_t>(r.ExceptionInformation[0]) - 1);
    }
    // The exception is only watched, not handled: the search goes on so that OutputDebugStringA
    // can finish as usual.
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(GuiControllerWinTest, LogLinesGoToTheDebuggerOutput) {
    std::vector<std::string> lines;
    debug_lines = &lines;
    // The 1 puts this handler ahead of those already registered. The list is set first, so that
    // the handler has somewhere to write from the start.
    void* handler = AddVectoredExceptionHandler(1, catch_debug_string);
    ASSERT_NE(handler, nullptr);
    // The text goes in as an argument of "%s", so its percent sign is not taken for a format.
    gui_->log_info("%s", "caf\xc3\xa9 at 100%");
    gui_->log_debug("not while debug logging is off");
    // Removed before the pointer is cleared and before `lines` goes out of scope, so the handler
    // cannot write to a list that is gone.
    RemoveVectoredExceptionHandler(handler);
    debug_lines = nullptr;
    // Exactly one line: the log_debug call must leave no trace in the debugger output.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "INFO : caf\xc3\xa9 at 100%\r\n");
}

// Writes `window` as it is on the screen to a 24-bit BMP file.
bool save_window(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and
    // one made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen and not from the window, so whatever covers the window ends up in the
    // picture.
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a context, so the old one goes back
    // first.
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    // A positive height means rows from the bottom up, the usual order in a BMP file.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes. A width of 262 needs 786 bytes, and (786 +
    // 3) & ~3 gives 788.
    const DWORD row = (width * 3 + 3) & ~3u;
    std::vector<char> pixels(static_cast<size_t>(row) * height);
    const int lines = GetDIBits(memory, bitmap, 0, height, pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the three GDI objects are released, so a failed read does not leak them.
    if (lines != height) return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes, since a 24-bit image has
    // no colour table.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    bool ok = fwrite(&file, sizeof(file), 1, out) == 1 &&
              fwrite(&info, sizeof(info), 1, out) == 1 &&
              fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts too, as buffered data may fail to reach the disk only then.
    return fclose(out) == 0 && ok;
}

// Pictures of the three dialogs for the documentation: runs only when
// ZYT_SCREENSHOT_DIR names a folder (scripts/windows-screenshots.sh).
TEST_F(GuiControllerWinTest, Screenshots) {
    const wchar_t* dir = _wgetenv(L"ZYT_SCREENSHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "ZYT_SCREENSHOT_DIR is not set";
    const std::wstring folder = std::wstring(dir) + L"\\";
    // The picture comes from the screen, so the window needs time to be drawn. In the drivers this
    // pauses the helper thread, while the modal call goes on in the main one.
    const auto settle = [] { Sleep(1500); };

    gui_->begin_task("Downloading updates...", true, 300000000, true);
    Sleep(1100);
    gui_->add_progress(12500000);
    // Waits out the text interval so that the next amount also appears in the status. Both steps
    // add up to 14,000,000 of 300,000,000, a little under 5 percent.
    Sleep(1100);
    gui_->add_progress(1500000);
    settle();
    EXPECT_TRUE(save_window(window_, folder + L"win-progress.bmp"));

    // The picture is taken in `act`, before the button is pressed, while the dialog is still open.
    DialogDriver offer(
        L"New version is available",
        [&](HWND dialog) {
            settle();
            EXPECT_TRUE(save_window(dialog, folder + L"win-update-offer.bmp"));
        },
        IDCANCEL);
    gui_->ask_update({"1.1.0.0", "1.2.0.0", "https://example.invalid/zyt/changes-1.2.html"});
    EXPECT_TRUE(offer.join());

    DialogDriver self(
        L"Self update succeeded",
        [&](HWND dialog) {
            settle();
            EXPECT_TRUE(save_window(dialog, folder + L"win-self-updated.bmp"));
        },
        IDOK);
    gui_->show_self_updated("2.0.0.0",
                            "2.0.0.0\r\n- Downloads resume where they stopped\r\n- Fewer "
                            "questions while updating\r\n\r\n1.9.0.0\r\n- Repairs check every "
                            "file\r\n- Optional modules can be uninstalled\r\n");
    EXPECT_TRUE(self.join());
}

}  // namespace
}  // namespace orn::Updater
