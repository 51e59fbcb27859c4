/*
 * Checks the connection, statement, transaction and SQL function wrappers against real SQLite
 * files in temporary folders. Most tests share a fixture that opens a new file with two tables: t
 * takes anything, while k has constraints to break. Values go in through bound statements or exec
 * and come back through column reads; where the wrapper could hide a mistake, the raw handle is
 * asked for SQLite's own state. Error tests catch the exception to compare its code and text, then
 * use the connection again to show that the failure left it working.
 */
#include "db/sqlite3.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "support/temp_dir.h"

namespace orn::Updater {
namespace {

class SQLite3Test : public ::testing::Test {
  protected:
    void SetUp() override {
        db.open(dir / "test.db");
        db.exec(
            "CREATE TABLE t(a TEXT, b TEXT, c INTEGER);"
            "CREATE TABLE k(name TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL)");
    }

    // The table name is joined into the SQL because a parameter can stand only for a value, not
    // for a name. The statement is finalized on return, so it does not stay open to block a later
    // change of the table.
    int64_t count(const std::string& table) {
        SQLite3::Statement s(db, "SELECT count(*) FROM " + table);
        EXPECT_TRUE(s.step());
        return s.column_int64();
    }

    // Members are destroyed in reverse order, so db closes its file before dir goes away. Keep dir
    // first.
    orn::test::TempDir dir;
    SQLite3 db;
};

TEST_F(SQLite3Test, BindsAndReadsInOrderAcrossResets) {
    SQLite3::Statement insert(db, "INSERT INTO t(a, b, c) VALUES (?, ?, ?)");
    insert.bind_text("a1").bind_text("b1").bind_int64(-5);
    EXPECT_EQ(insert.bind_index(), 3);
    EXPECT_FALSE(insert.step());
    // SQLite refuses binds on a statement that was stepped and not reset, so each round needs this
    // call even though step already set the bind count to 0.
    insert.reset();
    // After the reset the first bind is parameter 1 again.
    insert.bind_text("a2").bind_null().bind_null();
    EXPECT_FALSE(insert.step());
    insert.reset();
    // A default string_view has a null data pointer, which bind_text replaces with "" so that
    // SQLite does not store NULL. INT64_MAX shows that the full 64 bits survive the round trip.
    insert.bind_text(std::string_view()).bind_text("b3").bind_int64(INT64_MAX);
    EXPECT_FALSE(insert.step());
    insert.finalize();

    SQLite3::Statement select(db, "SELECT a, b, c FROM t ORDER BY rowid");
    struct Row {
        std::string a, b;
        int64_t c;
    };
    std::vector<Row> rows;
    while (select.step()) {
        Row r;
        select.column_text(r.a).column_text(r.b).column_int64(r.c);
        EXPECT_EQ(select.column_index(), 3);
        rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].a, "a1");
    EXPECT_EQ(rows[0].b, "b1");
    EXPECT_EQ(rows[0].c, -5);
    // NULL reads as "" and 0.
    EXPECT_EQ(rows[1].b, "");
    EXPECT_EQ(rows[1].c, 0);
    // An empty text is bound as text, not NULL.
    EXPECT_EQ(rows[2].a, "");
    EXPECT_EQ(rows[2].c, INT64_MAX);

    // column_text gives "" for NULL and for empty text alike, so only SQL can tell which of them
    // the third row holds.
    SQLite3::Statement nulls(db, "SELECT count(*) FROM t WHERE a IS NULL");
    ASSERT_TRUE(nulls.step());
    EXPECT_EQ(nulls.column_int64(), 0);
}

TEST_F(SQLite3Test, TextKeepsEmbeddedBytesAndUtf8) {
    // The explicit length 3 keeps the zero byte, at which a plain literal would end. With the
    // two-byte UTF-8 character the value has 5 bytes; code that measured it up to the first zero
    // would return just "x".
    const std::string value = std::string("x\0y", 3) + "\xc3\xa4";
    SQLite3::Statement insert(db, "INSERT INTO t(a) VALUES (?)");
    insert.bind_text(value);
    insert.step();
    SQLite3::Statement select(db, "SELECT a FROM t");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(), value);
}

TEST_F(SQLite3Test, ResetRunsTheStatementAgainFromTheFirstRow) {
    db.exec("INSERT INTO t(a) VALUES ('one'); INSERT INTO t(a) VALUES ('two')");
    SQLite3::Statement select(db, "SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(), "one");
    // One row is still unread here. The reset gives up that position, so the next step yields
    // "one" again instead of "two".
    select.reset();
    EXPECT_EQ(select.column_index(), 0);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(), "one");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(), "two");
    EXPECT_FALSE(select.step());
}

TEST_F(SQLite3Test, PrepareReplacesTheHeldStatement) {
    // Walks SQLite's own list of the connection's unfinalized statements; passing null asks for
    // the first. A statement that prepare failed to finalize would show up as a second entry.
    auto live_statements = [&] {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
             s = sqlite3_next_stmt(db.handle(), s))
            ++n;
        return n;
    };
    SQLite3::Statement s(db, "SELECT 1, 2");
    ASSERT_TRUE(s.step());
    // Moves the column count to 1, so that the 0 expected below proves prepare started it again.
    s.column_int64();
    s.prepare(db, "SELECT 7");
    EXPECT_EQ(live_statements(), 1);
    EXPECT_EQ(s.column_index(), 0);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int64(), 7);
    s.finalize();
    EXPECT_EQ(live_statements(), 0);
}

// With no handle, step returns false before it touches the counters, the chained reads leave their
// targets alone and reset returns without an error.
TEST_F(SQLite3Test, EmptyStatementCountsButDoesNothing) {
    SQLite3::Statement s;
    s.bind_text("x").bind_int64(1);
    EXPECT_EQ(s.bind_index(), 2);
    EXPECT_FALSE(s.step());
    std::string text = "kept";
    int64_t number = 42;
    s.column_text(text).column_int64(number);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 42);
    s.reset();
}

struct ConstraintCase {
    const char* name;
    const char* sql;
};

// Joins the fixture with a parameter, so that each case gets its own new database.
class SQLite3ConstraintTest : public SQLite3Test,
                              public ::testing::WithParamInterface<ConstraintCase> {};

// step throws the general text of the result code, not the connection's message naming the column.
// That is why one expected code and text fit all three cases.
TEST_P(SQLite3ConstraintTest, StepThrowsTheCodeAndItsShortText) {
    db.exec("INSERT INTO k VALUES ('dup', 1)");
    SQLite3::Statement s(db, GetParam().sql);
    try {
        s.step();
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        EXPECT_STREQ(e.what(), "constraint failed");
    }
    // The connection stays usable and the statement can be reset.
    EXPECT_THROW(s.reset(), SQLite3::Error);
    // The reset threw because sqlite3_reset reports the error of the failed step once more. The
    // count is 1 because only the row inserted at the start is there.
    EXPECT_EQ(count("k"), 1);
}

// The last argument turns each case's name into part of the test name, where GoogleTest accepts
// only letters, digits and underscores. NotNullSize leaves out a column that has no default, so
// SQLite tries to store NULL.
INSTANTIATE_TEST_SUITE_P(
    Constraints, SQLite3ConstraintTest,
    ::testing::Values(ConstraintCase{"PrimaryKey", "INSERT INTO k VALUES ('dup', 2)"},
                      ConstraintCase{"NotNullName", "INSERT INTO k VALUES (NULL, 2)"},
                      ConstraintCase{"NotNullSize", "INSERT INTO k(name) VALUES ('x')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SQLite3Test, ExecRunsEveryStatementAndReportsSQLiteMessages) {
    db.exec("INSERT INTO t(a) VALUES ('x'); INSERT INTO t(a) VALUES ('y')");
    EXPECT_EQ(count("t"), 2);

    try {
        // exec compiles and runs one statement at a time, so 'z' is stored before the misspelled
        // word is parsed: 2 rows become 3.
        db.exec("INSERT INTO t(a) VALUES ('z'); SELEC 1");
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_STREQ(e.what(), "near \"SELEC\": syntax error");
    }
    // Statements before the faulty one have run (no implicit transaction).
    EXPECT_EQ(count("t"), 3);

    try {
        // Table names are resolved while compiling, so the constructor throws and no step is
        // needed. Like exec, prepare passes on SQLite's detailed message.
        SQLite3::Statement s(db, "SELECT * FROM missing");
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_STREQ(e.what(), "no such table: missing");
    }
}

TEST_F(SQLite3Test, SecondOpenIsALogicErrorAndKeepsTheConnection) {
    sqlite3* before = db.handle();
    try {
        db.open(dir / "other.db");
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "db is already opened");
    }
    EXPECT_EQ(db.handle(), before);
    // open checks for a held connection before it looks at the path, so no second file is created.
    EXPECT_FALSE(dir.exists("other.db"));
    db.exec("INSERT INTO t(a) VALUES ('still works')");
    EXPECT_EQ(count("t"), 1);
}

TEST(SQLite3Open, FailureCarriesTheCodeAndLeavesItClosed) {
    orn::test::TempDir dir;
    SQLite3 db;
    try {
        db.open(dir / "no/such/dir/x.db");
        FAIL() << "no error";
    } catch (const SQLite3::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
        // This is SQLite's own text for the code. The refusals that open words itself carry the
        // same code but begin with "Can't open database".
        EXPECT_STREQ(e.what(), "unable to open database file");
    }
    // open stores the handle only after every step succeeded. exec then finds none and throws a
    // misuse error.
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(db.exec("SELECT 1"), SQLite3::Error);
}

TEST(SQLite3Open, FileThatIsNoDatabaseFailsAndStaysUntouched) {
    orn::test::TempDir dir;
    const std::string content(4096, 'Z');
    dir.write("junk.db", content);
    {
        SQLite3 db;
        // Opening succeeds because SQLite reads the header only when a statement first needs the
        // file; the error therefore comes from exec below.
        db.open(dir / "junk.db");
        try {
            db.exec("CREATE TABLE x(a)");
            FAIL() << "no error";
        } catch (const SQLite3::Error& e) {
            EXPECT_EQ(e.code(), SQLITE_NOTADB);
            EXPECT_STREQ(e.what(), "file is not a database");
        }
    }
    // Read after the inner scope has closed the connection, so a write made while closing would
    // show up too.
    EXPECT_EQ(dir.read("junk.db"), content);
    EXPECT_FALSE(dir.exists("junk.db-journal"));
}

TEST_F(SQLite3Test, CloseWithALiveStatementDefersToItsFinalize) {
    auto s = std::make_unique<SQLite3::Statement>(db, "SELECT 1");
    db.close();
    EXPECT_FALSE(db.is_open());
    s = nullptr;  // finalizes on a closed connection without leaking it
    // The same object can open again, since close cleared its handle. The tables are still in the
    // file, and t has no rows.
    db.open(dir / "test.db");
    EXPECT_EQ(count("t"), 0);
}

// --- transactions -----------------------------------------------------------

TEST_F(SQLite3Test, TransactionLeftByAnExceptionRollsBackOrCommits) {
    for (bool commit_on_exit : {false, true}) {
        db.exec("DELETE FROM t");
        try {
            SQLite3::Transaction tx(db, commit_on_exit);
            db.exec("INSERT INTO t(a) VALUES ('done on disk')");
            // Unwinding destroys tx before the handler runs, so the transaction has already ended
            // when the rows are counted.
            throw std::runtime_error("failure half-way");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(count("t"), commit_on_exit ? 1 : 0) << "commit_on_exit " << commit_on_exit;
        // Autocommit is on only while no transaction is open, so this shows that the destructor
        // really ended it.
        EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
    }
}

TEST_F(SQLite3Test, CommittedTransactionRunsNoSqlOnExit) {
    for (bool commit_on_exit : {false, true}) {
        db.exec("DELETE FROM t");
        {
            SQLite3::Transaction tx(db, commit_on_exit);
            db.exec("INSERT INTO t(a) VALUES ('first')");
            tx.commit();
            EXPECT_FALSE(tx.active());
            // A later transaction of someone else: the destructor must neither
            // commit nor roll it back.
            db.exec("BEGIN; INSERT INTO t(a) VALUES ('second')");
        }
        // Autocommit still off means the second BEGIN outlived tx. The rollback below removes
        // 'second', leaving one row, and closes the transaction so that the next round can begin
        // its own.
        EXPECT_FALSE(sqlite3_get_autocommit(db.handle())) << "commit_on_exit " << commit_on_exit;
        db.exec("ROLLBACK");
        EXPECT_EQ(count("t"), 1);
    }
}

TEST_F(SQLite3Test, FailingBeginLeavesTheOuterTransactionAlone) {
    SQLite3::Transaction outer(db, false);
    db.exec("INSERT INTO t(a) VALUES ('x')");
    // SQLite does not nest BEGIN, so the constructor throws. An object whose constructor threw
    // gets no destructor call, so inner cannot commit the outer transaction although its flag is
    // true.
    EXPECT_THROW(SQLite3::Transaction inner(db, true), SQLite3::Error);
    outer.commit();
    EXPECT_EQ(count("t"), 1);
}

TEST_F(SQLite3Test, FailingCommitOnExitIsLoggedAndRolledBack) {
    std::vector<std::string> failures;
    db.set_failure_log([&](const std::string& m) { failures.push_back(m); });
    db.exec(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        SQLite3::Transaction tx(db, true);
        db.exec("INSERT INTO child VALUES (7)");
    }
    // Exactly one entry: the COMMIT failed and the ROLLBACK after it succeeded. Without that
    // rollback the transaction would stay open, with the child row in it.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Can't commit transaction: FOREIGN KEY constraint failed");
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
    EXPECT_EQ(count("child"), 0);
}

// --- SQL functions ----------------------------------------------------------

TEST_F(SQLite3Test, FunctionReadsArgumentsAndSetsResults) {
    // Packs both arguments into one number: 'abc' and 4 give 3 * 1000 + 4 = 3004. A negative
    // second argument selects the NULL result.
    db.create_function("describe", 2, [](SQLite3::FunctionCall& call) {
        std::string text = call.text(0);
        int64_t n = call.int64(1);
        if (n < 0)
            call.result_null();
        else
            call.result_int64(static_cast<int64_t>(text.size()) * 1000 + n);
    });
    SQLite3::Statement s(
        db, "SELECT describe('abc', 4), describe(NULL, NULL), describe('x', -1) IS NULL");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int64(), 3004);
    EXPECT_EQ(s.column_int64(), 0);  // NULL arguments read as "" and 0
    EXPECT_EQ(s.column_int64(), 1);
}

TEST_F(SQLite3Test, FunctionMayRunOtherStatementsOfTheConnection) {
    db.exec("INSERT INTO k VALUES ('a', 10), ('b', 20)");
    db.create_function("size_of", 1, [this](SQLite3::FunctionCall& call) {
        SQLite3::Statement q(db, "SELECT size FROM k WHERE name = ?");
        q.bind_text(call.text(0));
        // 'zz' matches no row, so step returns false and the result is -1. The inner statement is
        // finalized when the callable returns, while the outer one is still in its step.
        call.result_int64(q.step() ? q.column_int64() : -1);
    });
    SQLite3::Statement s(db, "SELECT size_of('b'), size_of('zz')");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int64(), 20);
    EXPECT_EQ(s.column_int64(), -1);
}

TEST_F(SQLite3Test, ExceptionInAFunctionIsRethrownAfterTheStatement) {
    int calls = 0;
    db.create_function("check_row", 1, [&](SQLite3::FunctionCall& call) {
        ++calls;
        if (call.text(0) == "bad") throw std::out_of_range("row is bad");
        call.result_int(1);
    });
    db.exec("INSERT INTO t(a) VALUES ('good'), ('bad'), ('never')");
    // Rowid order fixes the sequence: the first step handles 'good', the second fails on 'bad',
    // and 'never' is not reached.
    SQLite3::Statement s(db, "SELECT check_row(a) FROM t ORDER BY rowid");
    ASSERT_TRUE(s.step());
    EXPECT_THROW(s.step(), std::out_of_range);
    EXPECT_EQ(calls, 2);  // SQLite stopped at the failing row

    // Through exec, and with a cancellation: the original type arrives.
    db.create_function("cancel", 0, [](SQLite3::FunctionCall&) { throw UserCancelled(); });
    EXPECT_THROW(db.exec("SELECT cancel()"), UserCancelled);

    // Nothing is left pending: the connection works normally afterwards.
    db.exec("DELETE FROM t WHERE a = 'bad'");
    SQLite3::Statement again(db, "SELECT count(*) FROM t WHERE check_row(a) = 1");
    ASSERT_TRUE(again.step());
    // 'good' and 'never' remain and both return 1. A leftover exception would have been thrown by
    // the DELETE or by the step above.
    EXPECT_EQ(again.column_int64(), 2);
}

TEST_F(SQLite3Test, CancelInsideCommitOnExitTransactionKeepsEarlierRows) {
    db.create_function("cancel_at", 1, [](SQLite3::FunctionCall& call) {
        // Rows 1 and 2 are stored with size 1. The third insert fails inside step, which throws
        // UserCancelled out of the loop, so tx commits the two finished rows on its way out.
        if (call.int64(0) == 3) throw UserCancelled();
        call.result_int(1);
    });
    SQLite3::Statement insert(db, "INSERT INTO k(name, size) VALUES (?, cancel_at(?))");
    try {
        SQLite3::Transaction tx(db, true);
        for (int i = 1; i <= 5; ++i) {
            insert.bind_text("row" + std::to_string(i)).bind_int64(i);
            insert.step();
            insert.reset();
        }
        FAIL() << "not cancelled";
    } catch (const UserCancelled&) {
    }
    // If the cancellation made SQLite roll back the whole transaction, this would be 0.
    EXPECT_EQ(count("k"), 2);
}

}  // namespace
}  // namespace orn::Updater
