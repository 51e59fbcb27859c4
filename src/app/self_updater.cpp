/*
 * Decides whether a newer updater is announced, downloads it and builds the command line that
 * starts it, in that order of use. Only fetch needs the controller and the downloader; the other
 * two steps are static and work from their arguments alone.
 */
#include "app/self_updater.h"

#include <stdexcept>

#include "config/version_number.h"
#include "platform/executable_bits.h"
#include "platform/file_system.h"

namespace orn::Updater {

SelfUpdater::SelfUpdater(Controller& controller, ObjectDownloader& objects)
    : controller_(controller), objects_(objects) {}

bool SelfUpdater::is_due(const UpdateInfo& info, uint64_t own) {
    if (info.updater_version.empty()) return false;
    // Parsed before own is looked at, so a malformed text throws even when own is 0.
    const uint64_t announced = parse_version(info.updater_version);
    return own != 0 && own < announced;
}

void SelfUpdater::fetch(const UpdateInfo& info, const PathString& path) {
    controller_.begin_task("Downloading new updater...", true, info.updater_size, true);
    objects_.download_from_any_server(info.updater_object, path, info.updater_size);
    // The hash proves what the servers hold, not that the catalogue's version
    // text describes it; a wrong build would start a hand-over loop.
    const uint64_t announced = parse_version(info.updater_version);
    const uint64_t found = version_of_file(path);
    if (found != announced) {
        delete_file(path);
        const std::string message = "The new updater has version " + format_version(found) +
                                    " instead of " + format_version(announced);
        controller_.log_error("%s", message.c_str());
        throw std::runtime_error(message);
    }
    make_executable_if_program(path);
}

ArgumentList SelfUpdater::hand_over_arguments(const PathString& new_updater, const HandOver& from) {
    // The old path must directly follow "selfupdate": run_self_update takes it as argument 0 and
    // passes the arguments after it on as the first command.
    ArgumentList list{new_updater, to_native("--waitpid"), decimal_text(from.pid),
                      to_native("selfupdate"), from.running};
    if (from.run_after) list.push_back(to_native("--run"));
    if (from.base_dir) {
        list.push_back(to_native("--basedir"));
        list.push_back(*from.base_dir);
    }
    // The outer test asks whether an answer exists, the inner one which it is, so a No travels as
    // "--no" and only a missing answer adds nothing.
    if (from.offer_answer) list.push_back(to_native(*from.offer_answer ? "--yes" : "--no"));
    list.push_back(to_native(from.command));
    list.insert(list.end(), from.arguments.begin(), from.arguments.end());
    return list;
}

}  // namespace orn::Updater
