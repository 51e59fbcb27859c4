// zyt_server: the reference update server (see cli.h and server.h).
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    return orn::Server::run_server(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                   std::cerr);
}
