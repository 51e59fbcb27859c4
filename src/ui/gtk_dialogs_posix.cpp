/*
 * Builds the GTK dialogs and reports how each was closed. Each show_ function creates its widgets,
 * hands the caller's callback to on_response_connect and ends in present, so it returns while the
 * dialog is still open. The buttons all end in the dialog's "response" signal, whose handler moves
 * the callback out, destroys the dialog and then makes the call. Text from outside passes through
 * valid_utf8 before it reaches GTK, and links are opened only after is_web_link accepts them.
 */
#include <cctype>
#include <memory>
#include <utility>

#include "ui/gtk_dialogs.h"
#include "ui/gtk_library.h"

namespace orn::Updater::gtk {

namespace {

constexpr const char* kIconName = "system-software-update";

std::string valid_utf8(const std::string& text) {
    // Returns newly allocated memory, which is copied into the string and must be released with
    // g_free.
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// The dialog's answer callback, owned by the signal connection.
template <class Done>
void on_response_connect(GtkWidget* dialog, Done done,
                         void (*handler)(GtkDialog*, gint, gpointer)) {
    // The heap copy of the callback is freed by the deleter when the connection goes away, which
    // destroying the dialog brings about. No handler may delete it itself.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(handler), new Done(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
}

using BoolDone = std::function<void(bool)>;

// Calls `done` once; the dialog goes away first so that a following dialog
// does not open on top of it.
void answer(GtkDialog* dialog, BoolDone* done, bool yes) {
    // Moved out first, so the call below does not depend on the connection's copy once the dialog
    // is destroyed.
    BoolDone call = std::move(*done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (call) call(yes);
}

// The order matters: GTK accepts a button as the window's default only after it can be one, and
// focus is taken once the widgets are shown. Enter then activates that button.
void present(GtkWidget* dialog, GtkWidget* default_button) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(dialog), kIconName);
    gtk_widget_set_can_default(default_button, TRUE);
    gtk_window_set_default(GTK_WINDOW(dialog), default_button);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(default_button);
    gtk_window_present(GTK_WINDOW(dialog));
}

gboolean open_link(GtkLinkButton* button, gpointer dialog) {
    const gchar* uri = gtk_link_button_get_uri(button);
    // Any other address is dropped without a message, and the click does nothing.
    if (uri && is_web_link(uri)) {
        GError* error = nullptr;
        if (!gtk_show_uri_on_window(GTK_WINDOW(dialog), uri, GDK_CURRENT_TIME, &error))
            g_clear_error(&error);  // no handler: the dialog simply stays
    }
    return TRUE;  // handled: GTK's own handler would open any scheme
}

GtkWidget* centred_label(const std::string& text) {
    // gtk_label_new takes plain text, not markup, so characters such as & and < in a version
    // appear as they are.
    GtkWidget* label = gtk_label_new(valid_utf8(text).c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    return label;
}

}  // namespace

int dialog_units(int units) {
    // Integer arithmetic that rounds down: 253 units give 404 pixels and 4 units give 6.
    return units * 8 / 5;
}

bool is_web_link(const std::string& url) {
    std::string scheme;
    size_t i = 0;
    // Only the scheme is lowercased, so HTTPS is accepted too. The casts are needed because the
    // character functions are undefined for negative values.
    while (i < url.size() && std::isalpha(static_cast<unsigned char>(url[i])))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i++])));
    if (scheme != "http" && scheme != "https") return false;
    if (url.compare(i, 3, "://") != 0) return false;
    return i + 3 < url.size() && url[i + 3] != '/';
}

void show_message(MessageKind kind, const std::string& text, BoolDone done) {
    const bool question = kind == MessageKind::retry || kind == MessageKind::yes_no;
    // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, kind == MessageKind::info ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR,
        GTK_BUTTONS_NONE, "%s", valid_utf8(text).c_str());
    const char* caption = kind == MessageKind::info     ? "Info"
                          : kind == MessageKind::yes_no ? "Please, decide"
                                                        : "Error";
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    // Information and errors stay above other windows; questions do not.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), !question);
    // Each kind sets this to its affirmative button, which present needs as the default.
    GtkWidget* yes = nullptr;
    switch (kind) {
        case MessageKind::info:
        case MessageKind::error:
            yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
            break;
        case MessageKind::retry:
            yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "Retry", GTK_RESPONSE_ACCEPT);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
            break;
        case MessageKind::yes_no:
            yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", GTK_RESPONSE_ACCEPT);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "No", GTK_RESPONSE_REJECT);
            break;
    }
    // A question is answered with true only by the button created with GTK_RESPONSE_ACCEPT. The
    // lambda captures nothing, as it must convert to a plain function pointer; the callback
    // arrives through data.
    on_response_connect(dialog, std::move(done), [](GtkDialog* d, gint response, gpointer data) {
        answer(d, static_cast<BoolDone*>(data), response == GTK_RESPONSE_ACCEPT);
    });
    present(dialog, yes);
}

void show_update_offer(const UpdateOffer& offer, BoolDone done) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "New version is available");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_widget_set_size_request(dialog, dialog_units(253), dialog_units(80));
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), dialog_units(4));
    gtk_box_set_spacing(GTK_BOX(area), dialog_units(8));

    GtkWidget* text =
        centred_label("Do you want to update to " + offer.offered_version +
                      " ?\n\nCurrently installed version is " + offer.installed_version);
    gtk_widget_set_margin_top(text, dialog_units(8));
    gtk_box_pack_start(GTK_BOX(area), text, TRUE, TRUE, 0);

    // The link sits left of the buttons on one row, as in the offer's layout.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, dialog_units(6));
    GtkWidget* link;
    // Without a URL a greyed-out link keeps the row's layout, and no click handler is connected.
    if (offer.changelog_url.empty()) {
        link = gtk_link_button_new_with_label("", "Changelog is not available");
        gtk_widget_set_sensitive(link, FALSE);
    } else {
        link = gtk_link_button_new_with_label(valid_utf8(offer.changelog_url).c_str(),
                                              "View Changelog");
        g_signal_connect(link, "activate-link", G_CALLBACK(open_link), dialog);
    }
    gtk_box_pack_start(GTK_BOX(row), link, FALSE, FALSE, 0);
    GtkWidget* later = gtk_button_new_with_label("Later...");
    GtkWidget* update = gtk_button_new_with_label("Update Now!");
    for (GtkWidget* b : {later, update}) gtk_widget_set_size_request(b, dialog_units(50), -1);
    // Packing from the end fills the row from the right, so "Later..." is outermost and "Update
    // Now!" sits to its left.
    gtk_box_pack_end(GTK_BOX(row), later, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(row), update, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(area), row, FALSE, FALSE, 0);
    // These buttons lie in the content area and not among the dialog's own, so each click is
    // turned into a response by hand. Swapped connection passes the dialog as the first argument
    // in place of the button.
    g_signal_connect_swapped(
        update, "clicked",
        G_CALLBACK(+[](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_ACCEPT); }), dialog);
    g_signal_connect_swapped(
        later, "clicked",
        G_CALLBACK(+[](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_REJECT); }), dialog);

    on_response_connect(dialog, std::move(done), [](GtkDialog* d, gint response, gpointer data) {
        // Escape and closing the window count as "Later...".
        const bool later = response == GTK_RESPONSE_REJECT || response == GTK_RESPONSE_DELETE_EVENT;
        // Every response other than those two counts as yes, the opposite of the test in
        // show_message; a further button needs its response id considered here.
        answer(d, static_cast<BoolDone*>(data), !later);
    });
    present(dialog, update);
}

void show_self_updated(const std::string& version, const std::string& changelog,
                       std::function<void()> done) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Self update succeeded");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), dialog_units(7));
    gtk_box_set_spacing(GTK_BOX(area), dialog_units(8));
    gtk_box_pack_start(GTK_BOX(area), centred_label("Welcome to ZYT_Updater " + version), FALSE,
                       FALSE, 0);

    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
    const std::string text = valid_utf8(changelog);
    // The length is that of the repaired text, which can be longer than changelog because a
    // replacement character takes three bytes.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                             static_cast<gint>(text.size()));
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    // The size is set on the scrolled window, so a long changelog scrolls instead of stretching
    // the dialog.
    gtk_widget_set_size_request(scroll, dialog_units(295), dialog_units(113));
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);

    GtkWidget* proceed = gtk_dialog_add_button(GTK_DIALOG(dialog), "Proceed", GTK_RESPONSE_OK);
    using Done = std::function<void()>;
    // The response is ignored: "Proceed", Escape and closing the window all let the caller
    // continue.
    on_response_connect(dialog, std::move(done), [](GtkDialog* d, gint, gpointer data) {
        Done call = std::move(*static_cast<Done*>(data));
        gtk_widget_destroy(GTK_WIDGET(d));
        if (call) call();
    });
    present(dialog, proceed);
}

}  // namespace orn::Updater::gtk
