// The modal dialogs of the Win32 front-end (resources 130 and 131 in
// dialogs.rc) and what the progress window shares with them. Windows only;
// no system header here, so window handles travel as void*.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"

namespace orn::Updater::win {

// Runs the update offer modally on the calling thread, without an owner. The
// id that ended it: 1 for "Update Now!", 2 for "Later..." or Escape; 0 or -1
// when the dialog could not be shown.
intptr_t run_update_offer(const UpdateOffer& offer);

// Runs the self-update result modally on the calling thread, without an
// owner; returns when it is closed (or could not be shown).
void run_self_updated(const std::string& version, const std::string& changelog);

// The one static text control (id -1) of a dialog, or null. Found by its
// class rather than its id, which any number of controls may share.
void* static_text(void* dialog);

// Only http and https URLs with a host go to the shell: its "open" verb
// would run a program or a local file as readily as it opens a web page.
bool is_web_link(const std::string& url);

}  // namespace orn::Updater::win
