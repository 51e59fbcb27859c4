// GTK 3 is opened with dlopen when the first window is wanted instead of
// being linked: its hundred or so shared libraries cost a console run (and
// the copy of the updater that applies an update) tens of milliseconds at
// every start. The window's sources include this header after the toolkit's;
// its macros send each toolkit call they make through a table of pointers
// that load() fills.
//
// Failure: load() returns false when the library or one of the functions
// cannot be found; nothing in the table may then be called.
// Threads: call load() before the toolkit's thread starts; the table is only
// read after that.
#pragma once

#include <gtk/gtk.h>

// Every toolkit function the window's sources call, directly or through the
// toolkit's macros (type casts, g_signal_connect).
#define ZYT_GTK_FUNCTIONS(X)               \
    X(g_clear_error)                       \
    X(g_free)                              \
    X(g_idle_add)                          \
    X(g_idle_add_full)                     \
    X(g_signal_connect_data)               \
    X(g_source_remove)                     \
    X(g_timeout_add)                       \
    X(g_type_check_instance_cast)          \
    X(g_utf8_make_valid)                   \
    X(gtk_box_get_type)                    \
    X(gtk_box_new)                         \
    X(gtk_box_pack_end)                    \
    X(gtk_box_pack_start)                  \
    X(gtk_box_set_spacing)                 \
    X(gtk_button_new_with_label)           \
    X(gtk_container_add)                   \
    X(gtk_container_get_type)              \
    X(gtk_container_set_border_width)      \
    X(gtk_dialog_add_button)               \
    X(gtk_dialog_get_content_area)         \
    X(gtk_dialog_get_type)                 \
    X(gtk_dialog_new)                      \
    X(gtk_dialog_response)                 \
    X(gtk_disable_setlocale)               \
    X(gtk_events_pending)                  \
    X(gtk_init_check)                      \
    X(gtk_label_get_type)                  \
    X(gtk_label_new)                       \
    X(gtk_label_set_justify)               \
    X(gtk_label_set_line_wrap)             \
    X(gtk_label_set_lines)                 \
    X(gtk_label_set_selectable)            \
    X(gtk_label_set_text)                  \
    X(gtk_link_button_get_uri)             \
    X(gtk_link_button_new_with_label)      \
    X(gtk_main)                            \
    X(gtk_main_iteration_do)               \
    X(gtk_main_quit)                       \
    X(gtk_message_dialog_new)              \
    X(gtk_progress_bar_get_type)           \
    X(gtk_progress_bar_new)                \
    X(gtk_progress_bar_pulse)              \
    X(gtk_progress_bar_set_fraction)       \
    X(gtk_progress_bar_set_pulse_step)     \
    X(gtk_scrolled_window_get_type)        \
    X(gtk_scrolled_window_new)             \
    X(gtk_scrolled_window_set_shadow_type) \
    X(gtk_show_uri_on_window)              \
    X(gtk_text_buffer_set_text)            \
    X(gtk_text_view_get_buffer)            \
    X(gtk_text_view_get_type)              \
    X(gtk_text_view_new)                   \
    X(gtk_text_view_set_editable)          \
    X(gtk_text_view_set_left_margin)       \
    X(gtk_text_view_set_wrap_mode)         \
    X(gtk_widget_destroy)                  \
    X(gtk_widget_get_type)                 \
    X(gtk_widget_grab_focus)               \
    X(gtk_widget_set_can_default)          \
    X(gtk_widget_set_child_visible)        \
    X(gtk_widget_set_halign)               \
    X(gtk_widget_set_margin_top)           \
    X(gtk_widget_set_opacity)              \
    X(gtk_widget_set_sensitive)            \
    X(gtk_widget_set_size_request)         \
    X(gtk_widget_set_valign)               \
    X(gtk_widget_set_visible)              \
    X(gtk_widget_show_all)                 \
    X(gtk_window_get_type)                 \
    X(gtk_window_new)                      \
    X(gtk_window_present)                  \
    X(gtk_window_set_default)              \
    X(gtk_window_set_icon_name)            \
    X(gtk_window_set_keep_above)           \
    X(gtk_window_set_modal)                \
    X(gtk_window_set_position)             \
    X(gtk_window_set_resizable)            \
    X(gtk_window_set_title)

namespace orn::Updater::gtk {

// The members hold the addresses of the listed functions under the functions' own names.
// open_library() fills a local copy and assigns it to `library` only when every lookup succeeded,
// so the shared table holds either null pointers throughout or a full set. A new toolkit call
// needs an entry in ZYT_GTK_FUNCTIONS and a redirect below; with the entry alone, the sources
// would still refer to the linked symbol.
struct Library {
// The type comes from the toolkit's own declaration, so signatures need no copying: g_free becomes
// `decltype(&::g_free) g_free = nullptr;`. The operand of decltype is not evaluated and so creates
// no link dependency on the function. The leading :: picks the global function rather than the
// member of the same name.
#define ZYT_GTK_POINTER(name) decltype(&::name) name = nullptr;
    // The list that declares the members here also drives the lookups in open_library() and the
    // null check in the test, so an added entry reaches all three.
    ZYT_GTK_FUNCTIONS(ZYT_GTK_POINTER)
#undef ZYT_GTK_POINTER
};

// The table; filled by load().
extern Library library;

// Opens the toolkit once per process; true when every function was found.
// Later calls return the first call's answer.
bool load();

}  // namespace orn::Updater::gtk

#ifndef ZYT_GTK_LIBRARY_NO_REDIRECT
// The toolkit's names, from here on, call through the table.
#define g_clear_error (::orn::Updater::gtk::library.g_clear_error)
// These macros take no parameters, so a name is replaced even where it is passed as a value, for
// example as a callback. The preprocessor does not expand a name again inside its own expansion,
// so the member after the dot stays as written. Code that spells out `library.g_free` or
// `found.g_free` must define ZYT_GTK_LIBRARY_NO_REDIRECT first, or the member name itself would be
// replaced and the line would not compile.
#define g_free (::orn::Updater::gtk::library.g_free)
#define g_idle_add (::orn::Updater::gtk::library.g_idle_add)
// post() relies on the destroy callback that this form accepts: GLib calls it when the source is
// removed, and that is where the Posted object is deleted.
#define g_idle_add_full (::orn::Updater::gtk::library.g_idle_add_full)
// g_signal_connect and g_signal_connect_swapped are GLib macros that expand to this call, so it is
// needed although the window's code never writes the name. The swapped form delivers the user data
// first, which lets the Cancel button's handler take just an Impl*.
#define g_signal_connect_data (::orn::Updater::gtk::library.g_signal_connect_data)
// The pulse timer keeps a pointer to the bar, so run() removes it before destroying the window.
// apply_state() also resets the stored id to 0, so that the same id is not removed twice.
#define g_source_remove (::orn::Updater::gtk::library.g_source_remove)
// The returned id is greater than 0, which lets pulse_source use 0 for "no timer running".
#define g_timeout_add (::orn::Updater::gtk::library.g_timeout_add)
// Cast macros such as GTK_LABEL(label) expand to this check together with the matching *_get_type
// call. This is why those type functions are in the table too.
#define g_type_check_instance_cast (::orn::Updater::gtk::library.g_type_check_instance_cast)
// The result is a new string that the caller releases with g_free. In the test the 3 bytes
// "ab\xff" become 5: the invalid byte is replaced by the three bytes of U+FFFD.
#define g_utf8_make_valid (::orn::Updater::gtk::library.g_utf8_make_valid)
#define gtk_box_get_type (::orn::Updater::gtk::library.gtk_box_get_type)
#define gtk_box_new (::orn::Updater::gtk::library.gtk_box_new)
#define gtk_box_pack_end (::orn::Updater::gtk::library.gtk_box_pack_end)
// The two flags are expand and fill. The progress bar is packed with TRUE, FALSE: it receives the
// spare height but keeps its own size within it.
#define gtk_box_pack_start (::orn::Updater::gtk::library.gtk_box_pack_start)
#define gtk_box_set_spacing (::orn::Updater::gtk::library.gtk_box_set_spacing)
#define gtk_button_new_with_label (::orn::Updater::gtk::library.gtk_button_new_with_label)
#define gtk_container_add (::orn::Updater::gtk::library.gtk_container_add)
#define gtk_container_get_type (::orn::Updater::gtk::library.gtk_container_get_type)
#define gtk_container_set_border_width (::orn::Updater::gtk::library.gtk_container_set_border_width)
#define gtk_dialog_add_button (::orn::Updater::gtk::library.gtk_dialog_add_button)
#define gtk_dialog_get_content_area (::orn::Updater::gtk::library.gtk_dialog_get_content_area)
#define gtk_dialog_get_type (::orn::Updater::gtk::library.gtk_dialog_get_type)
#define gtk_dialog_new (::orn::Updater::gtk::library.gtk_dialog_new)
#define gtk_dialog_response (::orn::Updater::gtk::library.gtk_dialog_response)
// Takes effect only if called before gtk_init_check, the order run() keeps.
#define gtk_disable_setlocale (::orn::Updater::gtk::library.gtk_disable_setlocale)
#define gtk_events_pending (::orn::Updater::gtk::library.gtk_events_pending)
// Reports failure by returning FALSE where gtk_init would end the process; the constructor can
// therefore throw and leave the choice of front-end to its caller.
#define gtk_init_check (::orn::Updater::gtk::library.gtk_init_check)
#define gtk_label_get_type (::orn::Updater::gtk::library.gtk_label_get_type)
#define gtk_label_new (::orn::Updater::gtk::library.gtk_label_new)
#define gtk_label_set_justify (::orn::Updater::gtk::library.gtk_label_set_justify)
#define gtk_label_set_line_wrap (::orn::Updater::gtk::library.gtk_label_set_line_wrap)
#define gtk_label_set_lines (::orn::Updater::gtk::library.gtk_label_set_lines)
#define gtk_label_set_selectable (::orn::Updater::gtk::library.gtk_label_set_selectable)
#define gtk_label_set_text (::orn::Updater::gtk::library.gtk_label_set_text)
#define gtk_link_button_get_uri (::orn::Updater::gtk::library.gtk_link_button_get_uri)
#define gtk_link_button_new_with_label (::orn::Updater::gtk::library.gtk_link_button_new_with_label)
#define gtk_main (::orn::Updater::gtk::library.gtk_main)
// With FALSE it does not block; run() uses it to work off the events still pending after the
// window is destroyed.
#define gtk_main_iteration_do (::orn::Updater::gtk::library.gtk_main_iteration_do)
// Has to run inside the loop it ends, so the destructor posts it and then joins the thread.
#define gtk_main_quit (::orn::Updater::gtk::library.gtk_main_quit)
#define gtk_message_dialog_new (::orn::Updater::gtk::library.gtk_message_dialog_new)
#define gtk_progress_bar_get_type (::orn::Updater::gtk::library.gtk_progress_bar_get_type)
#define gtk_progress_bar_new (::orn::Updater::gtk::library.gtk_progress_bar_new)
#define gtk_progress_bar_pulse (::orn::Updater::gtk::library.gtk_progress_bar_pulse)
#define gtk_progress_bar_set_fraction (::orn::Updater::gtk::library.gtk_progress_bar_set_fraction)
// A step of 0.05 every 100 ms moves the block by half the bar's length per second.
#define gtk_progress_bar_set_pulse_step \
    (::orn::Updater::gtk::library.gtk_progress_bar_set_pulse_step)
#define gtk_scrolled_window_get_type (::orn::Updater::gtk::library.gtk_scrolled_window_get_type)
#define gtk_scrolled_window_new (::orn::Updater::gtk::library.gtk_scrolled_window_new)
#define gtk_scrolled_window_set_shadow_type \
    (::orn::Updater::gtk::library.gtk_scrolled_window_set_shadow_type)
#define gtk_show_uri_on_window (::orn::Updater::gtk::library.gtk_show_uri_on_window)
#define gtk_text_buffer_set_text (::orn::Updater::gtk::library.gtk_text_buffer_set_text)
#define gtk_text_view_get_buffer (::orn::Updater::gtk::library.gtk_text_view_get_buffer)
#define gtk_text_view_get_type (::orn::Updater::gtk::library.gtk_text_view_get_type)
#define gtk_text_view_new (::orn::Updater::gtk::library.gtk_text_view_new)
#define gtk_text_view_set_editable (::orn::Updater::gtk::library.gtk_text_view_set_editable)
#define gtk_text_view_set_left_margin (::orn::Updater::gtk::library.gtk_text_view_set_left_margin)
#define gtk_text_view_set_wrap_mode (::orn::Updater::gtk::library.gtk_text_view_set_wrap_mode)
#define gtk_widget_destroy (::orn::Updater::gtk::library.gtk_widget_destroy)
#define gtk_widget_get_type (::orn::Updater::gtk::library.gtk_widget_get_type)
#define gtk_widget_grab_focus (::orn::Updater::gtk::library.gtk_widget_grab_focus)
#define gtk_widget_set_can_default (::orn::Updater::gtk::library.gtk_widget_set_can_default)
// Hides the Cancel button but keeps its space. build_window() calls it after gtk_widget_show_all,
// then lets apply_state() set the real state.
#define gtk_widget_set_child_visible (::orn::Updater::gtk::library.gtk_widget_set_child_visible)
#define gtk_widget_set_halign (::orn::Updater::gtk::library.gtk_widget_set_halign)
#define gtk_widget_set_margin_top (::orn::Updater::gtk::library.gtk_widget_set_margin_top)
#define gtk_widget_set_opacity (::orn::Updater::gtk::library.gtk_widget_set_opacity)
#define gtk_widget_set_sensitive (::orn::Updater::gtk::library.gtk_widget_set_sensitive)
// A size of -1 leaves that dimension to the widget, as for the bar's height.
#define gtk_widget_set_size_request (::orn::Updater::gtk::library.gtk_widget_set_size_request)
#define gtk_widget_set_valign (::orn::Updater::gtk::library.gtk_widget_set_valign)
#define gtk_widget_set_visible (::orn::Updater::gtk::library.gtk_widget_set_visible)
#define gtk_widget_show_all (::orn::Updater::gtk::library.gtk_widget_show_all)
#define gtk_window_get_type (::orn::Updater::gtk::library.gtk_window_get_type)
#define gtk_window_new (::orn::Updater::gtk::library.gtk_window_new)
#define gtk_window_present (::orn::Updater::gtk::library.gtk_window_present)
#define gtk_window_set_default (::orn::Updater::gtk::library.gtk_window_set_default)
#define gtk_window_set_icon_name (::orn::Updater::gtk::library.gtk_window_set_icon_name)
#define gtk_window_set_keep_above (::orn::Updater::gtk::library.gtk_window_set_keep_above)
#define gtk_window_set_modal (::orn::Updater::gtk::library.gtk_window_set_modal)
#define gtk_window_set_position (::orn::Updater::gtk::library.gtk_window_set_position)
#define gtk_window_set_resizable (::orn::Updater::gtk::library.gtk_window_set_resizable)
#define gtk_window_set_title (::orn::Updater::gtk::library.gtk_window_set_title)
#endif
