#include "db/sqlite3.h"

#include <sqlite3.h>

#include <memory>
#include <utility>

#include "controller/controller.h"
#include "platform/install_tree.h"

namespace orn::Updater {

namespace {

[[noreturn]] void throw_code(int code) {
    throw SQLite3::Error(code, sqlite3_errstr(code));
}

SQLite3::Error misuse() {
    return SQLite3::Error(SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
}

struct SqliteFree {
    void operator()(char* p) const { sqlite3_free(p); }
};

}  // namespace

// What SQLite keeps as a function's user data: the callable and the
// connection that collects its exception.
struct FunctionTrampoline {
    SQLite3* db;
    SQLite3::Function fn;

    static void call(sqlite3_context* context, int argc, sqlite3_value** argv) {
        auto* self = static_cast<FunctionTrampoline*>(sqlite3_user_data(context));
        try {
            SQLite3::FunctionCall call(context, argc, argv);
            self->fn(call);
        } catch (const UserCancelled& e) {
            // Not SQLITE_INTERRUPT: SQLite answers that code by rolling back
            // the whole open transaction, which would drop rows that mirror
            // work already done on disk. The caller gets UserCancelled itself.
            sqlite3_result_error(context, e.what(), -1);
            self->keep(std::current_exception());
        } catch (const std::exception& e) {
            sqlite3_result_error(context, e.what(), -1);
            self->keep(std::current_exception());
        } catch (...) {
            sqlite3_result_error(context, "unknown exception in SQL function", -1);
            self->keep(std::current_exception());
        }
    }

    // Only the first failure of a statement matters; SQLite stops there.
    void keep(std::exception_ptr e) {
        if (!db->pending_) db->pending_ = std::move(e);
    }

    static void destroy(void* p) { delete static_cast<FunctionTrampoline*>(p); }
};

SQLite3::Error::Error(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

SQLite3::~SQLite3() {
    close();
}

void SQLite3::open(const PathString& path) {
    if (handle_) throw std::logic_error("db is already opened");
    sqlite3* handle = nullptr;
    // SQLite takes UTF-8 names; on POSIX the bytes are the name itself, so a
    // folder name that is not UTF-8 still opens the right file.
#if defined(ZYT_WINDOWS)
    const std::string name = to_utf8(path);
#else
    const std::string& name = path;
#endif
    // The file lies in a folder others may write: a link planted at its name
    // would have every change written to the link's target. SQLite refuses a
    // link itself (NOFOLLOW); anything else but a regular file is refused here.
    // The same for the files SQLite keeps beside it, which it would refuse
    // with no word of which file.
    const InstallTree folder(parent_path(path));
    const std::string leaf = path_utf8(base_name(path));
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const InstallTree::Kind kind = folder.stat(leaf + suffix).kind;
        if (kind == InstallTree::Kind::absent || kind == InstallTree::Kind::file) continue;
        const std::string what = *suffix ? path_utf8(path) + suffix + " is" : "it is";
        throw Error(SQLITE_CANTOPEN, "Can't open database " + path_utf8(path) + ": " + what +
                                         (kind == InstallTree::Kind::link ? " a symbolic link"
                                                                          : " not a regular file"));
    }
    int rc = sqlite3_open_v2(
        name.c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
    if (rc != SQLITE_OK) {
        // SQLite hands out a handle even on failure; it must still be freed.
        sqlite3_close_v2(handle);
        throw_code(rc);
    }
    handle_ = handle;
}

int SQLite3::changes() const {
    if (!handle_) throw misuse();
    return sqlite3_changes(handle_);
}

void SQLite3::exec(const std::string& sql) {
    ZYT_CHECK_SEQUENCE(owner_, "The installation database");
    if (!handle_) throw misuse();
    char* raw_message = nullptr;
    int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &raw_message);
    std::unique_ptr<char, SqliteFree> message(raw_message);
    rethrow_pending();
    if (rc != SQLITE_OK) throw Error(rc, message ? message.get() : sqlite3_errstr(rc));
}

void SQLite3::close() {
    if (!handle_) return;
    // close_v2: statements the caller still holds keep the file open until
    // they finalize, instead of leaking the connection.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    pending_ = nullptr;
}

void SQLite3::create_function(const std::string& name, int arg_count, Function fn) {
    if (!handle_) throw misuse();
    auto holder = std::make_unique<FunctionTrampoline>(FunctionTrampoline{this, std::move(fn)});
    // SQLite calls destroy on the holder even when registration fails.
    int rc = sqlite3_create_function_v2(
        handle_, name.c_str(), arg_count, SQLITE_UTF8 | SQLITE_DIRECTONLY, holder.release(),
        &FunctionTrampoline::call, nullptr, nullptr, &FunctionTrampoline::destroy);
    if (rc != SQLITE_OK) throw Error(rc, sqlite3_errmsg(handle_));
}

void SQLite3::rethrow_pending() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

void SQLite3::report_failure(const std::string& message) noexcept {
    if (!failure_log_) return;
    try {
        failure_log_(message);
    } catch (...) {
        // A log that cannot be written must not end the program from inside a
        // destructor.
    }
}

// ---------------------------------------------------------------------------

SQLite3::Statement::~Statement() {
    finalize();
}

void SQLite3::Statement::prepare(SQLite3& db, const std::string& sql) {
    finalize();
    db_ = &db;
    if (!db.handle_) throw misuse();
    if (sqlite3_prepare_v2(db.handle_, sql.c_str(), -1, &handle_, nullptr) != SQLITE_OK) {
        handle_ = nullptr;
        throw Error(sqlite3_errcode(db.handle_), sqlite3_errmsg(db.handle_));
    }
}

SQLite3::Statement& SQLite3::Statement::bind_text(std::string_view text) {
    ++bind_index_;
    if (!handle_) return *this;
    // The empty view may carry a null pointer, which SQLite would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    int rc =
        sqlite3_bind_text64(handle_, bind_index_, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw_code(rc);
    return *this;
}

SQLite3::Statement& SQLite3::Statement::bind_int64(int64_t value) {
    ++bind_index_;
    if (!handle_) return *this;
    int rc = sqlite3_bind_int64(handle_, bind_index_, value);
    if (rc != SQLITE_OK) throw_code(rc);
    return *this;
}

SQLite3::Statement& SQLite3::Statement::bind_null() {
    ++bind_index_;
    if (!handle_) return *this;
    int rc = sqlite3_bind_null(handle_, bind_index_);
    if (rc != SQLITE_OK) throw_code(rc);
    return *this;
}

bool SQLite3::Statement::step() {
    if (db_) ZYT_CHECK_SEQUENCE(db_->owner_, "The installation database");
    if (!handle_) return false;
    bind_index_ = 0;
    column_index_ = 0;
    int rc = sqlite3_step(handle_);
    db_->rethrow_pending();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_code(rc);
}

SQLite3::Statement& SQLite3::Statement::column_text(std::string& out) {
    if (!handle_) return *this;
    int index = column_index_++;
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
    // The byte count is asked after the text so that it counts the UTF-8 form.
    if (text)
        out.assign(text, static_cast<size_t>(sqlite3_column_bytes(handle_, index)));
    else
        out.clear();
    return *this;
}

SQLite3::Statement& SQLite3::Statement::column_int64(int64_t& out) {
    if (!handle_) return *this;
    out = sqlite3_column_int64(handle_, column_index_++);
    return *this;
}

std::string SQLite3::Statement::column_text() {
    std::string out;
    column_text(out);
    return out;
}

int64_t SQLite3::Statement::column_int64() {
    int64_t out = 0;
    column_int64(out);
    return out;
}

void SQLite3::Statement::reset() {
    if (!handle_) return;
    bind_index_ = 0;
    column_index_ = 0;
    int rc = sqlite3_reset(handle_);
    if (rc != SQLITE_OK) throw_code(rc);
}

void SQLite3::Statement::finalize() {
    if (!handle_) return;
    sqlite3_finalize(handle_);
    handle_ = nullptr;
    bind_index_ = 0;
    column_index_ = 0;
}

// ---------------------------------------------------------------------------

SQLite3::Transaction::Transaction(SQLite3& db, bool commit_on_exit)
    : db_(db), commit_on_exit_(commit_on_exit) {
    db_.exec("BEGIN");
    active_ = true;
}

SQLite3::Transaction::~Transaction() {
    if (commit_on_exit_ && active_) {
        try {
            db_.exec("COMMIT");
            active_ = false;
        } catch (const std::exception& e) {
            db_.report_failure(std::string("Can't commit transaction: ") + e.what());
        }
    }
    if (active_) {
        active_ = false;
        try {
            db_.exec("ROLLBACK");
        } catch (const std::exception& e) {
            db_.report_failure(std::string("Can't roll back transaction: ") + e.what());
        }
    }
}

void SQLite3::Transaction::commit() {
    db_.exec("COMMIT");
    active_ = false;
}

// ---------------------------------------------------------------------------

std::string SQLite3::FunctionCall::text(int index) const {
    if (index < 0 || index >= argc_) return {};
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv_[index]));
    if (!text) return {};
    return std::string(text, static_cast<size_t>(sqlite3_value_bytes(argv_[index])));
}

int64_t SQLite3::FunctionCall::int64(int index) const {
    if (index < 0 || index >= argc_) return 0;
    return sqlite3_value_int64(argv_[index]);
}

void SQLite3::FunctionCall::result_int(int value) {
    sqlite3_result_int(context_, value);
}

void SQLite3::FunctionCall::result_int64(int64_t value) {
    sqlite3_result_int64(context_, value);
}

void SQLite3::FunctionCall::result_null() {
    sqlite3_result_null(context_);
}

}  // namespace orn::Updater
