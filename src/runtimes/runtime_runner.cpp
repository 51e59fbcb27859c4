/*
 * Keeps the setup table in step with a list of installers and runs those whose recorded hash is
 * missing or differs from the installed one. install_runtimes drives the run: register_runtimes
 * updates setup, a join with installed fills to_setup, and run_setups works through those rows,
 * asking may_run about each. SetupParams judges the exit code, and an installer that was started
 * is recorded with the hash it ran for.
 */
#include "runtimes/runtime_runner.h"

#include <algorithm>
#include <stdexcept>

#include "db/schema.h"
#include "platform/install_tree.h"
#include "runtimes/setup_params.h"

namespace orn::Updater {

// The list is built on the first call and the reference stays valid from then on; a RuntimeRunner
// keeps its own copy.
const std::vector<RuntimeEntry>& builtin_runtimes() {
    static const std::vector<RuntimeEntry> list = {
        {"distr/vcredist_x64.exe", "/quiet /norestart ?restart=3010 ?ignore=5100"},
        {"distr/vcredist_x86.exe", "/quiet /norestart ?restart=3010 ?ignore=5100"},
        {"distr/DirectX/DXSETUP.exe", "/silent ?restart=1 ?ignore=-14"},
    };
    return list;
}

RuntimeRunner::RuntimeRunner(Controller& controller, BaseTree& tree, InstallDb& db,
                             std::vector<RuntimeEntry> runtimes)
    : controller_(controller), tree_(tree), db_(db), runtimes_(std::move(runtimes)) {}

void RuntimeRunner::install_runtimes(bool force) {
    restart_required_ = false;
    controller_.begin_task("Installing runtimes...", false, 0, false);
    SQLite3& sql = db_.sql();
    Schema::create_setup(sql);
    // A NULL hash makes the query below pick the row whatever its file's hash is. Force does not
    // get past the join with installed or the checks in may_run.
    if (force) sql.exec("UPDATE setup SET filehash = NULL");
    // Has to run before the query, so that new entries and changed parameters are picked up in
    // this same call.
    register_runtimes();
    Schema::recreate_to_setup(sql);
    // The join drops rows whose file is not installed. The hash copied is the installed one: with
    // A in setup and B in installed, the row is queued with B. NULL needs its own test because a
    // comparison with NULL is never true in SQL.
    sql.exec(
        "INSERT INTO to_setup SELECT setup.filename, setup.parameters, installed.filehash FROM "
        "setup INNER JOIN installed ON setup.filename = installed.filename              WHERE "
        "setup.filehash IS NULL OR setup.filehash != installed.filehash");
    run_setups();
    Schema::drop_to_setup(sql);
}

void RuntimeRunner::register_runtimes() {
    SQLite3& sql = db_.sql();
    SQLite3::Transaction transaction(sql, true);
    SQLite3::Statement insert(sql,
                              "INSERT OR IGNORE INTO setup(filename, parameters) VALUES(?, ?)");
    SQLite3::Statement update(
        sql,
        "UPDATE OR IGNORE setup SET parameters = ?, filehash=NULL WHERE filename = ? AND "
        "parameters != ?");
    for (const RuntimeEntry& entry : runtimes_) {
        // The text is bound twice, as the new value and for the comparison, so an unchanged entry
        // keeps its hash. For a new entry the update matches no row and the insert adds it; for a
        // known one the insert is ignored.
        update.bind_text(entry.parameters).bind_text(entry.filename).bind_text(entry.parameters);
        update.step();
        update.reset();
        insert.bind_text(entry.filename).bind_text(entry.parameters);
        insert.step();
        insert.reset();
    }
}

bool RuntimeRunner::may_run(const std::string& filename) {
    const bool listed = std::any_of(runtimes_.begin(), runtimes_.end(),
                                    [&](const RuntimeEntry& e) { return e.filename == filename; });
    if (!listed) {
        // A row the list no longer names (or a foreign one): kept, never run.
        controller_.log_debug("Setup \"%s\" is not a known runtime", filename.c_str());
        return false;
    }
    InstallTree::Entry entry;
    try {
        entry = tree_.get().stat(filename);
    } catch (const std::invalid_argument&) {
        // A name that stat rejects is refused below like any other non-file, instead of ending the
        // whole run.
        entry.kind = InstallTree::Kind::other;
    }
    // The row is not recorded, so its hash still differs and it is looked at again next time.
    if (entry.kind == InstallTree::Kind::absent) return false;
    if (entry.kind != InstallTree::Kind::file) {
        controller_.log_error("Refused setup %s: not a plain file inside the installation",
                              filename.c_str());
        return false;
    }
    return true;
}

void RuntimeRunner::run_setups() {
    SQLite3& sql = db_.sql();
    SQLite3::Transaction transaction(sql, true);
    // The loop reads to_setup while record writes to setup, so the rows being walked do not
    // change. The reads below depend on the column order filename, parameters, filehash.
    SQLite3::Statement select(sql, "SELECT * FROM to_setup ORDER BY filename");
    SQLite3::Statement record(
        sql, "INSERT OR REPLACE INTO setup(filename, parameters, filehash) VALUES(?, ?, ?)");
    while (select.step()) {
        const std::string filename = select.column_text();
        const std::string parameters = select.column_text();
        const std::string filehash = select.column_text();
        if (!may_run(filename)) continue;
        controller_.log_debug("Running setup \"%s\" %s", filename.c_str(), parameters.c_str());
        SetupParams params;
        params.arguments.push_back(tree_.get().path_of(filename));
        params.parse(parameters, controller_);
        uint32_t code = 0;
        try {
            code = run_elevated(params.arguments);
        } catch (const OSError& e) {
            // Not recorded: it is tried again next time.
            controller_.log_error("Fail to run setup %s: %s", filename.c_str(), e.what());
            continue;
        }
        // A restart is logged as a success. One is enough to set the flag, and later installers do
        // not clear it.
        const SetupParams::Outcome outcome = params.classify(code);
        if (outcome == SetupParams::Outcome::restart) restart_required_ = true;
        // The code is logged as a signed number: 4294967282 shows as -14, the form used in the
        // parameter texts.
        if (outcome == SetupParams::Outcome::failure)
            controller_.log_error("%s failed with code %d", filename.c_str(),
                                  static_cast<int>(static_cast<int32_t>(code)));
        else
            controller_.log_info("%s succeeded with code %d", filename.c_str(),
                                 static_cast<int>(static_cast<int32_t>(code)));
        // Also a failure: it is not retried until its file or parameters
        // change, or a repair forces it.
        record.bind_text(filename).bind_text(parameters).bind_text(filehash);
        record.step();
        record.reset();
    }
    if (restart_required_) controller_.log_info("OS restart is required.");
}

}  // namespace orn::Updater
