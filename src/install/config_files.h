// The installation's own files of settings: the configuration
// autoupdate.cfg with Config/lang.cfg, the source tag and the trusted key
// file. Each is read into or written from the Installation; a file is made
// anew through the tree and renamed into place, so a link at its name is
// never written through and a failure leaves the previous file. Main
// thread only.
#pragma once

#include <string>

#include "controller/controller.h"
#include "install/directories.h"
#include "install/installation.h"
#include "platform/path.h"

namespace orn::Updater {

class ConfigFiles {
  public:
    // `dirs` makes Config/ when a file needs it (backing up what is in the
    // way). Both references outlive this object.
    ConfigFiles(Controller& controller, Installation& inst, Directories& dirs)
        : controller_(controller), inst_(inst), dirs_(dirs) {}

    // Makes `dir` the installation's base folder and reads its source tag.
    void set_base_dir(const PathString& dir);
    // Config/autoupdate.tag, else Config/retail.cfg, into the source tag.
    void read_source_tag();
    // Reads autoupdate.cfg into the configuration, with the defaults of arch
    // and lang; false (fields untouched) when there is none. A parse error
    // is logged with the text and rethrown as a runtime_error.
    bool load_config();
    // Writes the configuration, and Config/lang.cfg when missing. Errors
    // are logged and propagate.
    void save_config();
    // Replaces the trusted key file with `text`, creating Config/.
    // runtime_error naming the file.
    void save_trusted_keys(const std::string& text);

  private:
    Controller& controller_;
    Installation& inst_;
    Directories& dirs_;
};

}  // namespace orn::Updater
