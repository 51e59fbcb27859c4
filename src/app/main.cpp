// Entry point of ZYT_updater.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "app/application.h"
#include "app/usage.h"
#include "ui/front_end.h"

#ifdef _WIN32
// UTF-16 arguments: names outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    std::vector<orn::PathString> args(argv, argv + argc);
    // Answered before any front-end, lock or installation: questions about
    // the program itself.
    switch (orn::Updater::info_request(args)) {
        case orn::Updater::InfoRequest::help:
            std::cout << orn::Updater::help_text() << std::flush;
            return 0;
        case orn::Updater::InfoRequest::version:
            std::cout << orn::Updater::version_report() << std::endl;
            return 0;
        case orn::Updater::InfoRequest::none:
            break;
    }
    uint32_t code;
    {
        // Created first and destroyed last: the window or the console.
        std::unique_ptr<orn::Updater::Controller> controller =
            orn::Updater::make_front_end(args, std::cin, std::cerr);
        code = orn::Updater::run_updater(*controller, args);
    }
    return static_cast<int>(code);
}
