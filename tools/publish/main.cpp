// zyt_publish: turns a game build into a release in an update store.
#include <exception>
#include <iostream>

#include "command_line.h"
#include "publisher.h"
#include "signing.h"

int main(int argc, char** argv) {
    using namespace orn::Publish;
    try {
        CommandLine cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        // Help is tested before anything is published, so "--help" next to other valid options
        // only prints the text.
        if (cl.help || argc == 1) {
            std::cout << usage_text();
            // Asking for help is a success; running without arguments prints the same text but
            // exits with 1, so a script notices.
            return cl.help ? 0 : 1;
        }
        if (cl.keygen) {
            std::cout << generate_key_pair(cl.key_out) << "\n";
            return 0;
        }
        PublishResult result = publish(cl.options);
        for (const std::string& arch : result.catalogue.dropped_updaters) {
            std::cout << "Note: dropped the older updater entry for " << arch << "\n";
        }
        if (result.catalogue.pruned > 0) {
            std::cout << "Note: dropped the " << result.catalogue.pruned
                      << " oldest versions from the catalogue\n";
        }
        std::cout << summary_line(result) << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Parsing, key generation and publishing all report failure by exception, and standard
        // output stays free of the reason.
        std::cerr << "zyt_publish: " << e.what() << "\n";
        return 1;
    }
}
