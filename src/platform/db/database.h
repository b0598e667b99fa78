#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <stdexcept>

namespace qvn {

// An error of the database engine: a file that is not a database, a missing table or
// column, a locked file, a move past the rows, a value the column cannot hold. Runs do
// not catch it where it happens; it ends the run at its top. The operation that raised
// it has changed nothing in the file.
class DbError : public std::runtime_error
{
public:
    // What a caller may do about the error, beyond ending its run.
    enum class Cause {
        Other,
        // Another connection held a lock past the bound, or the server chose this
        // transaction as the loser of a conflict: running the transaction again may succeed.
        Retryable,
        // A row with the same unique key exists: another writer may have added it first.
        UniqueViolation,
    };
    explicit DbError(const QString &message, Cause cause = Cause::Other);
    QString message() const { return m_message; }
    Cause cause() const { return m_cause; }
    bool retryable() const { return m_cause == Cause::Retryable; }
    bool uniqueViolation() const { return m_cause == Cause::UniqueViolation; }

private:
    QString m_message;
    Cause m_cause;
};

// The engine behind a database.
enum class DbEngine { SQLite, PostgreSQL };

// The database workspace every database of a run is opened in: its name, the workgroup
// user and password handed to drivers that have passwords, the workgroup file whose
// presence start-up requires, and how long an open or a write waits for a lock another
// process holds before it fails.
struct Workspace
{
    QString Name;
    QString UserName;
    QString Password;
    QString WorkgroupFile;
    bool created = false;
    int busyTimeoutMs = 5000;
};

// What a database file that came from outside (a list fetched from a site, or collected
// from a customer) is allowed to hold before the program uses it: the tables named in
// requiredTables, as plain tables without computed columns and without a column that
// hides the row id, and no trigger or view anywhere in the file. Such a file is also run
// with the engine's defensive settings: triggers and views switched off, functions in the
// schema not trusted, and no value (and no row) longer than kReceivedValueMaxBytes.
struct ReceivedFileRules
{
    QStringList requiredTables;
};

// The longest value (and row) a received file may hand the program: far above any list
// row, far below what would strain memory when a whole table is read.
inline constexpr int kReceivedValueMaxBytes = 1 << 20;

namespace detail { struct Connection; }
class Recordset;

// One open database: a file of the embedded engine (SQLite), or a database on a
// PostgreSQL server. The target that names it is either a file path or a PostgreSQL URL,
// told apart and read by the rule in platform/db/databaseurl.h. The workspace user and
// the password of the connect string (";PWD=...;") are kept and handed to the SQLite
// driver, which has no use for them. The runs use both engines alike: the same SQL texts
// (see forPostgres in platform/db/sqlshape.h for the server's rewrites), the same field kinds.
class Database
{
public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens an existing database. Never creates one: a missing file, a file that is not a
    // database, a file locked by another writer, a server that cannot be reached or a
    // URL holding a password raises DbError. exclusive has effect on files only.
    static std::unique_ptr<Database> open(const Workspace &workspace, const QString &path,
                                          bool exclusive, bool readOnly, const QString &connect);
    // Opens a database file that came from outside, shared and writable, under the rules
    // above. A file that breaks them raises DbError before anything is read from its
    // tables, as a file that is not a database does. Files of the embedded engine only.
    static std::unique_ptr<Database> openReceived(const Workspace &workspace, const QString &path,
                                                  const QString &connect, const ReceivedFileRules &rules);
    // Creates a new, empty database file; raises DbError when the file already exists. On
    // a server, databases are made by its administrator: create connects to an existing
    // database and raises DbError unless it holds no table in schema public.
    static std::unique_ptr<Database> create(const Workspace &workspace, const QString &path,
                                            const QString &connect);

    // The file path or URL the database was opened with.
    QString path() const;
    QString connect() const;
    bool isOpen() const;
    DbEngine engine() const;
    // Whether a table of that name exists (names compared as the engine compares them).
    bool hasTable(const QString &table);

    // A table name ("T000") or an SQL text. In the SQL text "?" marks a bound value from
    // binds, which is how values that may hold an apostrophe are passed. A recordset on
    // one table (SELECT ... FROM table [WHERE ...] [ORDER BY ...]) can be edited; any
    // other (grouped, joined) is read-only.
    std::unique_ptr<Recordset> openRecordset(const QString &source, const QVariantList &binds = {});
    // A recordset on a whole table whose name may come from data: the name is always
    // quoted as an identifier (SqlIdentifier), never read as SQL text. The recordset can
    // be edited as one opened by table name.
    std::unique_ptr<Recordset> openTable(const QString &table);

    // Runs a statement that returns no rows (table creation, bulk changes).
    void execute(const QString &sql, const QVariantList &binds = {});
    // Runs a statement with bound values that returns no rows and changes no schema, as
    // part of the open transaction, perhaps later: on a server it is sent without waiting
    // for its answer, so that many such statements and the commit go to the server
    // together instead of one round trip each. A failure of it is raised by this or a later
    // call (commitTrans at the latest, which then commits nothing), and unlike a failure
    // of execute it loses the whole transaction: the caller rolls it back. Outside a
    // transaction, and on a file, it is execute.
    void executeQueued(const QString &sql, const QVariantList &binds);

    // Explicit transaction around writes that belong together. Without one every
    // update of a recordset is its own atomic statement. Inside one, a statement that
    // fails changes nothing and leaves the transaction usable, on both engines.
    void beginTrans();
    void commitTrans();
    void rollback();
    bool inTransaction() const;

    // Lets a cancel flag (the window's intCancel) stop a long statement. While a statement
    // runs longer than a moment, pending events (the cancel button among them) are let
    // run about every 50 ms; when the flag is set during the statement, the statement
    // stops and raises DbError, having changed nothing. A flag already set when a
    // statement starts does not stop it, so that the writes a cancelled run still makes
    // (its last rows' outcome) go through. Null: statements are not interrupted.
    // On a server a statement runs to its end (the flag is not looked at while it runs);
    // a lock another connection holds is waited for at most the workspace's busyTimeoutMs,
    // as on files.
    void setCancelFlag(const qint16 *flag);
    // Whether one of this database's statements is running further up the stack: true only
    // in code run by the events such a statement lets run (a timer, a button's slot). The
    // engine may not be used from there: every call that would reach it raises DbError
    // (a rollback does nothing) until the statement has returned; a timer that writes
    // waits for that.
    bool statementRunning() const;

    // Closes the database; recordsets still open on it raise DbError from then on.
    void close();

private:
    explicit Database(std::shared_ptr<detail::Connection> c);
    std::shared_ptr<detail::Connection> m_conn;
};

// Begins a transaction on construction and rolls it back on destruction unless
// committed, so that an error between the two leaves the file as it was.
class Transaction
{
public:
    explicit Transaction(Database &db) : m_db(db) { m_db.beginTrans(); }
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Database &m_db;
    bool m_done = false;
};

// The rows of a table or query, read when the recordset is opened, with a current row.
// Field values come back by kind: a column named by one of the letters M, A, L, I, D and
// three digits (and a column declared DATE/TIME) is text, a 32-bit or 16-bit integer, or
// a QDateTime; a NULL is an invalid QVariant. Field names are compared without regard to
// case.
class Recordset
{
public:
    ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    bool eof() const;
    // Move to the first or last row; DbError when there are no rows.
    void moveFirst();
    void moveLast();
    // Move to the next row (to EOF after the last one); DbError when already at EOF.
    void moveNext();
    // Rows in the recordset, without deleted ones.
    int recordCount() const;

    QStringList fieldNames() const;
    // The current row's value (or the pending value during AddNew/Edit).
    QVariant field(const QString &name) const;
    // Sets a value of the row being added or edited; DbError outside AddNew/Edit, for a
    // column that cannot be written or a value the column cannot hold.
    void setField(const QString &name, const QVariant &value);

    void addNew();
    void edit();
    // Writes the added or edited row as one statement. The current row stays where it
    // was (an added row joins the end of the rows).
    void update();
    void cancelUpdate();
    // Deletes the current row; move on before reading fields again.
    void deleteRow();

    bool updatable() const;
    void close();
    bool isOpen() const;

private:
    friend class Database;
    Recordset();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A name (of a table, column or index) as an SQL identifier on both engines: between
// double quotes, a double quote inside doubled, so that no name is ever read as SQL.
// Raises DbError for an empty name or one holding a NUL, which no engine can name.
QString SqlIdentifier(const QString &name);
// Several names, each quoted so, joined by ", ": the column list of a SELECT or INSERT.
QString SqlIdentifiers(const QStringList &names);

// A value for a text written between single quotes in an SQL text, with each "'"
// doubled: for texts that keep their quoted form instead of "?" and a bound value.
QString SqlQuoted(const QString &value);

// Date and time as stored in date columns: local time, "yyyy-MM-dd HH:mm:ss".
QString dbDateText(const QDateTime &t);
// Reads the stored form back; also accepts "yyyy-MM-ddTHH:mm:ss" and a bare date.
QDateTime dbDateFromText(const QString &text, bool *ok);


}  // namespace qvn
