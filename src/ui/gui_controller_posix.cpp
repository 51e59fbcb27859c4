// GTK 3 form of the window. GTK is initialised and runs its loop on the
// window's thread; every widget call happens there. The main thread hands
// work over with g_idle_add (safe from any thread, never runs the work in
// the caller) and, for dialogs, waits for the answer on a future.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/system_info.h"
#include "ui/gtk_dialogs.h"
#include "ui/gtk_library.h"
#include "ui/gui_controller.h"
#include "ui/progress_view.h"

namespace orn::Updater {

namespace {

constexpr guint kPulseMilliseconds = 100;

// Runs `work` on the thread of GTK's loop.
// GLib's queue hands the work over under a lock of its own, which the thread
// checker cannot see into; the flag's release and acquire state the same
// order in our code, so a report there is a race of ours.
struct Posted {
    std::function<void()> work;
    std::atomic<bool> ready{false};
};

void post(std::function<void()> work) {
    auto* posted = new Posted{std::move(work)};
    posted->ready.store(true, std::memory_order_release);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Posted*>(data);
            (void)p->ready.load(std::memory_order_acquire);
            p->work();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Starts a dialog on GTK's thread and waits for its answer.
template <class T>
T ask(const std::function<void(std::function<void(T)>)>& start) {
    auto answer = std::make_shared<std::promise<T>>();
    post([start, answer] { start([answer](T value) { answer->set_value(value); }); });
    return answer->get_future().get();
}

}  // namespace

struct GuiController::Impl {
    // The cancel signal: raised on GTK's thread, tested and lowered on the main thread.
    std::mutex cancel_mutex;
    std::condition_variable cancel_changed;
    bool cancelled = false;

    // Main thread only.
    ProgressView view{[] { return elapsed_seconds(); }};
    bool debug_to_stderr = false;

    // The latest state for the window; one update is queued at a time.
    std::mutex state_mutex;
    ProgressView::State state;
    bool update_queued = false;

    std::thread thread;

    // GTK's thread only.
    GtkWidget* window = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* cancel_button = nullptr;
    guint pulse_source = 0;
    std::string shown_text;

    void raise_cancel() {
        std::lock_guard<std::mutex> lock(cancel_mutex);
        cancelled = true;
        cancel_changed.notify_all();
    }

    // Main thread: hands the view's state to the window.
    void publish() {
        std::lock_guard<std::mutex> lock(state_mutex);
        state = view.state();
        if (update_queued) return;
        update_queued = true;
        post([this] { apply_state(); });
    }

    void apply_state();
    void build_window();
    void run(std::promise<bool>& ready);
};

void GuiController::Impl::apply_state() {
    ProgressView::State s;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        s = state;
        update_queued = false;
    }
    if (s.text != shown_text) {
        gtk_label_set_text(GTK_LABEL(label), s.text.c_str());
        shown_text = s.text;
    }
    if (s.indeterminate && !pulse_source) {
        pulse_source = g_timeout_add(
            kPulseMilliseconds,
            [](gpointer bar) -> gboolean {
                gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
                return G_SOURCE_CONTINUE;
            },
            bar);
    } else if (!s.indeterminate && pulse_source) {
        g_source_remove(pulse_source);
        pulse_source = 0;
    }
    if (!s.indeterminate)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar),
                                      static_cast<double>(s.position) / ProgressView::kRange);
    // Hidden parts keep their space, so the window does not jump.
    gtk_widget_set_opacity(bar, s.bar_visible ? 1.0 : 0.0);
    gtk_widget_set_child_visible(cancel_button, s.cancel_visible);
    gtk_widget_set_visible(window, s.window_visible);
}

void GuiController::Impl::build_window() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_set_icon_name(GTK_WINDOW(window), "system-software-update");
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(window, gtk::dialog_units(262), gtk::dialog_units(100));

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, gtk::dialog_units(6));
    gtk_container_set_border_width(GTK_CONTAINER(box), gtk::dialog_units(6));
    label = gtk_label_new("Initializing...");
    shown_text = "Initializing...";
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_lines(GTK_LABEL(label), 2);
    gtk_widget_set_size_request(label, gtk::dialog_units(150), gtk::dialog_units(18));
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);

    bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.05);
    gtk_widget_set_size_request(bar, gtk::dialog_units(154), -1);
    gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), bar, TRUE, FALSE, 0);

    cancel_button = gtk_button_new_with_label("Cancel");
    gtk_widget_set_size_request(cancel_button, gtk::dialog_units(50), -1);
    gtk_widget_set_halign(cancel_button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), cancel_button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect_swapped(cancel_button, "clicked",
                             G_CALLBACK(+[](Impl* impl) { impl->raise_cancel(); }), this);
    // Enter and Escape cancel too, even while the button is hidden.
    g_signal_connect(
        window, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Impl* impl) -> gboolean {
            const guint key = event->keyval;
            if (key != GDK_KEY_Escape && key != GDK_KEY_Return && key != GDK_KEY_KP_Enter)
                return FALSE;
            impl->raise_cancel();
            return TRUE;
        }),
        this);
    // Closing the window asks to cancel; the window stays until the run ends.
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, Impl* impl) -> gboolean {
                         impl->raise_cancel();
                         return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window);
    gtk_widget_set_child_visible(cancel_button, FALSE);
    apply_state();
}

void GuiController::Impl::run(std::promise<bool>& ready) {
    // The main thread formats numbers with printf; GTK must not switch the
    // process to the user's locale under it.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
    }
    state = view.state();
    build_window();
    ready.set_value(true);
    gtk_main();
    if (pulse_source) g_source_remove(pulse_source);
    gtk_widget_destroy(window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GuiController::GuiController() : impl_(std::make_unique<Impl>()) {
    if (!gtk::load())
        throw std::runtime_error("The window cannot be opened: GTK 3 is not installed");
    const char* debug = std::getenv("ZYT_DEBUG_OUTPUT");
    impl_->debug_to_stderr = debug && *debug;
    log_header();
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    impl_->thread = std::thread([this, &ready] { impl_->run(ready); });
    if (!started.get()) {
        impl_->thread.join();
        throw std::runtime_error("The window cannot be opened: GTK failed to initialise");
    }
}

GuiController::~GuiController() {
    post([] { gtk_main_quit(); });
    impl_->thread.join();
    close_log();
}

bool GuiController::is_cancelled() {
    std::lock_guard<std::mutex> lock(impl_->cancel_mutex);
    return impl_->cancelled;
}

void GuiController::sleep(float seconds) {
    std::unique_lock<std::mutex> lock(impl_->cancel_mutex);
    const auto wait = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    if (impl_->cancel_changed.wait_for(lock, wait, [this] { return impl_->cancelled; }))
        throw UserCancelled();
}

void GuiController::begin_task(const std::string& title, bool cancellable, uint64_t total,
                               bool show_bytes) {
    Controller::begin_task(title, cancellable, total, show_bytes);
    {
        std::lock_guard<std::mutex> lock(impl_->cancel_mutex);
        impl_->cancelled = false;
    }
    impl_->view.begin_stage(cancellable, total == 0);
    set_progress(0, title);
}

void GuiController::show_progress_bar(bool show) {
    impl_->view.show_bar(show);
    impl_->publish();
}

void GuiController::show_window(bool show) {
    impl_->view.show_window(show);
    impl_->publish();
}

void GuiController::show_info(const std::string& message) {
    log_status("%s", message.c_str());
    show_window(false);
    ask<bool>([message](auto done) { gtk::show_message(gtk::MessageKind::info, message, done); });
    show_window(true);
}

void GuiController::show_error(const std::string& message) {
    log_error("%s", message.c_str());
    show_window(false);
    ask<bool>([message](auto done) { gtk::show_message(gtk::MessageKind::error, message, done); });
    show_window(true);
}

bool GuiController::ask_retry(const std::string& message) {
    const bool retry = ask<bool>(
        [message](auto done) { gtk::show_message(gtk::MessageKind::retry, message, done); });
    log_status("Got %s when asked to retry: %s", retry ? "RETRY" : "CANCEL", message.c_str());
    return retry;
}

bool GuiController::ask_update(const UpdateOffer& offer) {
    log_status("Asking to update to %s. Changelog: %s", offer.offered_version.c_str(),
               offer.changelog_url.c_str());
    show_window(false);
    const bool yes = ask<bool>([offer](auto done) { gtk::show_update_offer(offer, done); });
    show_window(true);
    log_status("Got %s", yes ? "YES" : "NO");
    return yes;
}

void GuiController::show_self_updated(const std::string& version, const std::string& changelog) {
    log_status("Successfully updated to %s", version.c_str());
    show_window(false);
    ask<bool>([version, changelog](auto done) {
        gtk::show_self_updated(version, changelog, [done] { done(true); });
    });
    show_window(true);
}

bool GuiController::ask_yes_no(const std::string& question) {
    log_status("Asking Yes/No: %s", question.c_str());
    const bool yes = ask<bool>(
        [question](auto done) { gtk::show_message(gtk::MessageKind::yes_no, question, done); });
    log_status("Got %s when asked: %s", yes ? "YES" : "NO", question.c_str());
    return yes;
}

bool GuiController::wait_for_process(uint32_t pid, float seconds) {
    return wait_for_process_or_cancel(pid, seconds);
}

void GuiController::set_progress(double fraction, const std::string& text) {
    impl_->view.set_progress(fraction, text);
    impl_->publish();
}

void GuiController::debug_output(const std::string& line) {
    if (impl_->debug_to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orn::Updater
