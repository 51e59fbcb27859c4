/*
 * Each call asks isatty() afresh, so a later redirection is seen.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace orn {

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace orn
