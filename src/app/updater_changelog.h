// The updater's own changelog, shown after every successful self-update and
// upgrade. Every line ends with CR LF, the last one too.
#pragma once

namespace orn::Updater {

// Holds the changelog text as one constant that the rest of the program can display. The adjacent
// literals join into a single null-terminated string, so a line keeps its own break only through
// the CR LF written inside it. run_just_upgraded() passes the text to the controller together with
// the updater's version. Entries stand newest first, below the advice to repair.
inline constexpr const char kUpdaterChangelog[] =
    "IT IS STRONGLY ADVISED TO MAKE A REPAIR!\r\n"
    "\r\n"
    "HOTIX 2.3.6:\r\n"
    " - repair and update now DO replace missing or modified files\r\n"
    "\r\n"
    "Version 2.3:\r\n"
    " - update and repair automatically install VisualC and DirectX runtimes\r\n"
    " - ask for OS restart when required by a runtime\r\n"
    " - improved repair mode\r\n"
    " - safer updates of autoupdate.cfg\r\n"
    " - move unknown files from download folder to Recycle Bin\r\n"
    "\r\n"
    "Version 2.2:\r\n"
    " - ability to download files from a local source (another ZYT World install)\r\n"
    "\r\n"
    "Version 2.1:\r\n"
    " - show URL to the product update changelog before updating\r\n"
    " - show updater's changelog\r\n"
    "\r\n"
    "Version 2.0:\r\n"
    " - independent self updates\r\n"
    " - faster and more reliable engine\r\n"
    " - much faster updates and installs\r\n"
    " - greatly improved download speed for small files\r\n"
    " - human-comprehensible download folder\r\n"
    " - possibility to switch between any released product versions\r\n";

}  // namespace orn::Updater
