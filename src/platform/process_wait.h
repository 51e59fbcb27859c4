// Waiting for another process (not necessarily our child) to end.
#pragma once

#include <cstdint>
#include <functional>

namespace orn {

enum class WaitResult { ended, timed_out, cancelled };

// Polls until process `pid` has ended (a process that cannot be found or is
// a zombie counts as ended; on Windows, one that cannot be opened for
// waiting), `seconds` have passed, or `cancelled` returns true. `cancelled`
// is asked at least every 100 ms. Throws OSError "Wait for process" when the
// wait itself fails.
WaitResult wait_for_process_exit(uint32_t pid, double seconds,
                                 const std::function<bool()>& cancelled);

// Sleeps for up to `seconds`, returning early (true) as soon as `cancelled`
// returns true; asked at least every 50 ms.
bool sleep_unless(double seconds, const std::function<bool()>& cancelled);

}  // namespace orn
