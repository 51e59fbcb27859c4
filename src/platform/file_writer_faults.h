// Fault injection for FileWriter, for tests: a real disk rarely fails the
// final close, but network file systems report lost write-back there.
#pragma once

#include <cstdint>

namespace orn::detail {

// Replaces the OS call that FileWriter::close uses to finish its file. The
// call gets the writer's OS handle, must release it whatever happens, and
// returns 0 or the OS error code of the failure. nullptr restores the real
// call. Process-wide; set it only while no FileWriter closes elsewhere.
using FileCloseCall = int (*)(intptr_t handle);
void set_file_close_call(FileCloseCall call);

}  // namespace orn::detail
