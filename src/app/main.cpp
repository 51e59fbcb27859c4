// Entry point of ZYT_updater.
#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/application.h"
#include "ui/console_controller.h"

int main(int argc, char** argv) {
    std::vector<orn::PathString> args(argv, argv + argc);
    uint32_t code;
    {
        orn::Updater::ConsoleController controller(std::cin, std::cerr);
        code = orn::Updater::run_updater(controller, args);
    }
    return static_cast<int>(code);
}
