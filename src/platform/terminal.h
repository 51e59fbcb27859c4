// Whether the standard streams reach a terminal, so a front-end can redraw
// one progress line in place there and write plain lines everywhere else
// (pipes, files, a launcher's log). Never throws; any thread.
#pragma once

namespace orn {

bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace orn
