// The installation database "autoupdate.dat" of one base directory: the
// connection, the persistent schema it is opened with, and the queries on
// installed modules. Main thread only, like the connection itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "db/sqlite3.h"
#include "platform/path.h"

namespace orn::Updater {

class InstallDb {
  public:
    static constexpr const char* kFileName = installation_names::kDatabase;

    // A COMMIT or ROLLBACK that fails while a transaction unwinds cannot be
    // thrown; it goes to the controller's log.
    explicit InstallDb(Controller& controller);
    // Closes a connection that is still open, without VACUUM: that belongs
    // to an orderly end only.
    ~InstallDb();
    InstallDb(const InstallDb&) = delete;
    InstallDb& operator=(const InstallDb&) = delete;

    // Opens base_dir/"autoupdate.dat", creates the installed table and its
    // indexes when missing, then runs `on_open` (the engine registers its
    // SQL functions there). On any failure the connection is closed again
    // and the error propagates (SQLite3::Error for a file that is no
    // database); the file is left as it was.
    void open(const PathString& base_dir, const std::function<void(SQLite3&)>& on_open = {});
    // The same for a database file of any name (a copy of one).
    void open_file(const PathString& path, const std::function<void(SQLite3&)>& on_open = {});
    // VACUUM, then close. A failing VACUUM throws and leaves it open. Closed
    // already: nothing happens.
    void close();
    bool is_open() const { return sql_.is_open(); }

    // The connection; open between open and close.
    SQLite3& sql() { return sql_; }

    // The distinct modules of the installed table, in result order.
    void installed_modules(std::vector<std::string>& modules);

  private:
    SQLite3 sql_;
};

}  // namespace orn::Updater
