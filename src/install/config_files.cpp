// The configuration's file work around config/install_config.h.
#include "install/config_files.h"

#include <memory>
#include <stdexcept>

#include "config/install_config.h"
#include "platform/file_system.h"
#include "platform/install_tree.h"
#include "platform/streams.h"
#include "platform/system_info.h"

namespace orn::Updater {

namespace {

// Passed to read_file_prefix as its limit, so load_config parses only what that call returns.
constexpr uint64_t kConfigReadLimit = 65536;

const char* const kConfigName = installation_names::kConfig;
const char* const kConfigTempName = installation_names::kConfigNew;
const char kLangFile[] = "Config/lang.cfg";

}  // namespace

void ConfigFiles::set_base_dir(const PathString& dir) {
    controller_.log_info("basedir: %s", path_utf8(dir).c_str());
    inst_.base_dir = dir;
    // Must follow the assignment: read_source_tag builds its paths from inst_.base_dir.
    read_source_tag();
}

void ConfigFiles::read_source_tag() {
    // Cleared first, so the tag of an earlier base directory does not survive when neither file
    // yields one.
    inst_.source_tag.clear();
    PathString tag_file = join_path(inst_.base_dir, to_native("Config/autoupdate.tag"));
    // Only the lack of a regular file selects retail.cfg. An autoupdate.tag that is there but
    // yields nothing leaves the tag empty, and the second file is not tried.
    if (!is_regular_file(tag_file))
        tag_file = join_path(inst_.base_dir, to_native("Config/retail.cfg"));
    read_token_file(tag_file, inst_.source_tag);
    if (!inst_.source_tag.empty()) controller_.log_info("source: %s", inst_.source_tag.c_str());
}

bool ConfigFiles::load_config() {
    PathString path = join_path(inst_.base_dir, to_native(kConfigName));
    if (!path_exists(path)) {
        controller_.log_info("No config file.");
        return false;
    }
    // Read errors (a directory in the way, no permission) reach the caller as
    // they are.
    std::string text = read_file_prefix(path, kConfigReadLimit);
    try {
        apply_config_json(inst_.config, text);
    } catch (const std::runtime_error& e) {
        // The player has to know which file to mend.
        const std::string message = printable(path_utf8(native_separators(path))) + ": " + e.what();
        controller_.log_error("Can't parse config: %s", message.c_str());
        controller_.log_info("Config contents: --- BEGIN ---\r\n%s", text.c_str());
        controller_.log_info("Config contents: ---  END  ---");
        throw std::runtime_error(message);
    }

    // Defaults are filled in only after a successful parse, and an arch given by the configuration
    // is kept.
    if (inst_.config.arch.empty()) inst_.config.arch = architecture_name();
    // A present language file wins, even when it yields nothing.
    read_token_file(join_path(inst_.base_dir, to_native(kLangFile)), inst_.config.lang);
    // The last resort, after both the JSON and the language file. It also gives a later
    // save_config a non-empty language to write.
    if (inst_.config.lang.empty()) inst_.config.lang = "EN";
    controller_.log_info("ZYT/%s (%s; %s;  %s)", inst_.config.version.c_str(),
                         inst_.config.arch.c_str(), inst_.config.lang.c_str(),
                         module_list_text(inst_.config).c_str());
    return true;
}

// Serialises first, so a failure there touches no file. The language file comes after the
// configuration has been replaced, so an exception from that step leaves the new configuration in
// place.
void ConfigFiles::save_config() {
    try {
        std::string text = config_to_json(inst_.config);
        PathString temp = join_path(inst_.base_dir, to_native(kConfigTempName));
        // Made anew through the tree: a link at either name is never written
        // through.
        InstallTree tree(inst_.base_dir);
        {
            // The block closes and destroys the writer before replace_file runs, so the rename
            // acts on a finished file that nothing here still holds open.
            const std::unique_ptr<FileWriter> writer = tree.create_file(kConfigTempName);
            writer->write(text.data(), text.size());
            writer->close();
        }
        try {
            replace_file(temp, join_path(inst_.base_dir, to_native(kConfigName)));
        } catch (const std::runtime_error&) {
            // Leave no stale copy behind; the old configuration is untouched.
            try {
                // A failed clean-up is swallowed. Once the inner handler has ended, the rethrow
                // below refers to the replace_file error again, which is what the caller gets.
                delete_file(temp);
            } catch (const std::runtime_error&) {
            }
            throw;
        }

        PathString lang_file = join_path(inst_.base_dir, to_native(kLangFile));
        // An existing language file is never overwritten. As load_config lets that file win over
        // the JSON, a changed config.lang has no effect on the next load while the file yields
        // another language.
        if (!path_exists(lang_file) && !inst_.config.lang.empty()) {
            dirs_.make_dirs(inst_.base_dir, "Config/", true);
            const std::unique_ptr<FileWriter> writer = tree.create_file(kLangFile);
            writer->write(inst_.config.lang.data(), inst_.config.lang.size());
            writer->close();
        }
    } catch (const std::runtime_error& e) {
        controller_.log_error("Can't save config: %s", e.what());
        throw;
    }
}

// One handler covers every step from making the folder to the rename. The removal in it may
// therefore find no temporary file, and its own error is dropped in favour of the first one.
void ConfigFiles::save_trusted_keys(const std::string& text) {
    const PathString file = join_path(inst_.base_dir, to_native(installation_names::kTrustedKeys));
    const std::string temp_name = installation_names::kTrustedKeysNew;
    const PathString temp = join_path(inst_.base_dir, to_native(temp_name));
    InstallTree tree(inst_.base_dir);
    try {
        dirs_.make_dirs(inst_.base_dir, "Config/", true);
        {
            // Made anew through the tree: a link at the name is never written
            // through.
            const std::unique_ptr<FileWriter> writer = tree.create_file(temp_name);
            writer->write(text.data(), text.size());
            writer->close();
        }
        replace_file(temp, file);
    } catch (const std::runtime_error& e) {
        try {
            tree.remove_file(temp_name);
        } catch (const std::runtime_error&) {
        }
        // A new runtime_error carries the file name to the caller; the concrete type of the caught
        // exception is not kept, whereas save_config rethrows the original object.
        const std::string message = "Can't save " + path_utf8(file) + ": " + e.what();
        controller_.log_error("%s", message.c_str());
        throw std::runtime_error(message);
    }
    controller_.log_info("Trusted keys written to %s", path_utf8(file).c_str());
}

}  // namespace orn::Updater
