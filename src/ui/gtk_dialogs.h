// The modal dialogs of the GTK front-end: message boxes, the update offer
// and the result of a self-update. Only the thread that runs GTK's loop may
// call the show_ functions; each opens its dialog, returns at once and calls
// `done` with the answer (on that same thread) when the user closes it.
// Texts must be UTF-8; invalid bytes are shown as replacement characters.
#pragma once

#include <functional>
#include <string>

#include "controller/controller.h"

namespace orn::Updater::gtk {

enum class MessageKind { info, error, retry, yes_no };

// info and error answer true; retry: true for Retry; yes_no: true for Yes.
// Escape or closing the box answers Cancel or No.
void show_message(MessageKind kind, const std::string& text, std::function<void(bool)> done);
// False for "Later...", Escape or closing the dialog; true otherwise.
void show_update_offer(const UpdateOffer& offer, std::function<void(bool)> done);
void show_self_updated(const std::string& version, const std::string& changelog,
                       std::function<void()> done);

// Only these links are handed to the desktop's default handler: an http or
// https URL with a host part.
bool is_web_link(const std::string& url);

// Pixel sizes of the windows, derived from the dialog units of their layouts
// (about 1.6 px each).
int dialog_units(int units);

}  // namespace orn::Updater::gtk
