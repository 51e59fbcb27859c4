// Thin exception-throwing layer over the SQLite C interface: a connection, a
// prepared statement that binds and reads strictly in order, a transaction
// that rolls back or commits when left unfinished, and scalar SQL functions
// written as C++ callables.
//
// Thread: a connection is opened without SQLite's own mutexes; it, its
// statements, transactions and functions belong to the one thread that runs
// the engine. Failures throw SQLite3::Error (a std::runtime_error).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/sequence_checker.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace orn::Updater {

class SQLite3 {
  public:
    // A database failure. what() is SQLite's text without any prefix.
    class Error : public std::runtime_error {
      public:
        Error(int code, const std::string& message);
        int code() const noexcept { return code_; }

      private:
        int32_t code_;
    };

    class Statement;
    class Transaction;
    class FunctionCall;

    // A scalar SQL function. It runs inside the step or exec of the statement
    // that calls it and may use other statements of the same connection. An
    // exception it throws never crosses SQLite: the statement fails, and the
    // step or exec that ran it rethrows the original exception.
    using Function = std::function<void(FunctionCall&)>;

    SQLite3() = default;
    // Closes an open connection (no VACUUM).
    ~SQLite3();
    SQLite3(const SQLite3&) = delete;
    SQLite3& operator=(const SQLite3&) = delete;

    // Opens or creates the file by its native path (any bytes on POSIX). The
    // connection runs defensively: schema objects stored in the file (views,
    // triggers) are not trusted to call functions with side effects.
    // std::logic_error "db is already opened" when a connection is held; it is
    // left untouched then.
    void open(const PathString& path);
    // Runs every statement of `sql` to completion; result rows are dropped.
    void exec(const std::string& sql);
    // Closes the connection if open. Statements still alive keep working
    // until they are finalized; the file is released after the last one.
    void close();

    bool is_open() const { return handle_ != nullptr; }
    // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
    int changes() const;
    // The raw connection, for tests that inspect SQLite's own state; null
    // while closed.
    sqlite3* handle() const { return handle_; }

    // Registers a scalar function taking `arg_count` arguments (UTF-8). The
    // callable lives as long as the registration. Only statements of the
    // program may call it: triggers and views stored in the file cannot, so
    // a hostile database cannot reach the engine's side effects. Throws Error
    // on failure.
    void create_function(const std::string& name, int arg_count, Function fn);

    // Receives failures that cannot be thrown: a COMMIT or ROLLBACK that
    // fails inside a Transaction's destructor. May be empty.
    void set_failure_log(std::function<void(const std::string&)> log) {
        failure_log_ = std::move(log);
    }

  private:
    friend class Statement;
    friend class Transaction;
    friend struct FunctionTrampoline;

    // Throws the exception a SQL function left behind, if any.
    void rethrow_pending();
    void report_failure(const std::string& message) noexcept;

    sqlite3* handle_ = nullptr;
    // The connection belongs to the engine's thread.
    orn::SequenceChecker owner_;
    std::exception_ptr pending_;
    std::function<void(const std::string&)> failure_log_;
};

// One prepared statement. Every bind goes to the next parameter (1, 2, ...)
// and every column read to the next column (0, 1, ...); step and reset start
// both counts again. Finalizes itself when destroyed.
class SQLite3::Statement {
  public:
    Statement() = default;
    Statement(SQLite3& db, const std::string& sql) { prepare(db, sql); }
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Compiles one statement, finalizing the one held before. On failure the
    // code is sqlite3_errcode and the text sqlite3_errmsg of the connection.
    void prepare(SQLite3& db, const std::string& sql);

    // On a statement holding nothing a bind does nothing but count.
    Statement& bind_text(std::string_view text);
    Statement& bind_int64(int64_t value);
    Statement& bind_null();

    // True when a row is available, false when the statement is done (or
    // nothing is prepared).
    bool step();

    // Reads never throw. NULL gives "" and 0; on a statement holding nothing
    // the output is left unchanged (the value forms return "" and 0).
    Statement& column_text(std::string& out);
    Statement& column_int64(int64_t& out);
    std::string column_text();
    int64_t column_int64();

    // Makes the statement runnable again; bindings are kept, so callers bind
    // every parameter again.
    void reset();
    void finalize();

    bool is_prepared() const { return handle_ != nullptr; }
    int bind_index() const { return bind_index_; }
    int column_index() const { return column_index_; }

  private:
    SQLite3* db_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
    int32_t bind_index_ = 0;
    int32_t column_index_ = 0;
};

// Brackets the statements of one operation in a deferred transaction
// ("BEGIN"). Left unfinished, it commits when `commit_on_exit` is set (for
// rows that mirror work already done on disk) and rolls back otherwise. A
// failing COMMIT or ROLLBACK in the destructor goes to the connection's
// failure log; a failed COMMIT is followed by a ROLLBACK.
class SQLite3::Transaction {
  public:
    // Throws Error when BEGIN fails; nothing is to be undone then.
    Transaction(SQLite3& db, bool commit_on_exit);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    bool active() const { return active_; }

  private:
    SQLite3& db_;
    bool active_ = false;
    bool commit_on_exit_;
};

// The arguments and result of one call of a SQL function.
class SQLite3::FunctionCall {
  public:
    FunctionCall(sqlite3_context* context, int argc, sqlite3_value** argv)
        : context_(context), argc_(argc), argv_(argv) {}

    int arg_count() const { return argc_; }
    // A missing or NULL argument reads as "" or 0.
    std::string text(int index) const;
    int64_t int64(int index) const;

    void result_int(int value);
    void result_int64(int64_t value);
    void result_null();

  private:
    sqlite3_context* context_;
    int argc_;
    sqlite3_value** argv_;
};

}  // namespace orn::Updater
