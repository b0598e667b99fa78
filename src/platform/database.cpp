/*
 * Wraps an SQLite file for the program. Database opens it through the Qt SQLite driver, then works
 * on the native handle for prepared statements, transactions and a cancel flag. Recordset reads a
 * query's whole result into memory and writes edits back to the file one row at a time. One
 * detail::Connection is shared by the Database and every Recordset it opened; it caches prepared
 * statements, table columns and plans by text, and close() empties them before the handle goes, so
 * a recordset used after its database closed raises "the database is closed". Values are converted
 * by a column kind taken from the column's name or declared type.
 */
#include "platform/database.h"

#include "base/rounding.h"
#include "platform/sqlitenative.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <optional>
#include <vector>

namespace qvn {

DbError::DbError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

namespace {

// Matches PWD= at the start or after a ';', in any case, so "DSN=x;pwd=abc;UID=y" gives abc; a
// text without it gives a null QString.
QString passwordOf(const QString &connect)
{
    // ";PWD=secret;": the value after PWD= up to the next ";".
    static const QRegularExpression re(QStringLiteral("(?:^|;)\\s*PWD=([^;]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(connect);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Doubling each double quote keeps a name one identifier: a"b becomes "a""b".
QString quoteIdent(const QString &name)
{
    QString n = name;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

// Strips one matching pair of [], "" or `` around a name; doubled quotes inside are left as they
// are, and "[x" keeps its bracket because the ends differ.
QString unquoteIdent(QString name)
{
    if (name.size() >= 2
        && ((name.front() == u'[' && name.back() == u']')
            || (name.front() == u'"' && name.back() == u'"')
            || (name.front() == u'`' && name.back() == u'`')))
        name = name.mid(1, name.size() - 2);
    return name;
}

// A column's kind decides its conversion both ways: toField on reading, toStored on writing.
enum class Kind { Other, Text, Int16, Int32, Integer, Date };

Kind kindOf(const QString &column, const QString &declared)
{
    static const QRegularExpression lettered(QStringLiteral("^([MADLI])[0-9]{3}$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto m = lettered.match(column);
    if (m.hasMatch()) {
        switch (m.captured(1).toUpper().at(0).unicode()) {
        case 'M':
        case 'A': return Kind::Text;
        case 'L': return Kind::Int32;
        case 'I': return Kind::Int16;
        case 'D': return Kind::Date;
        }
    }
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return Kind::Date;
    if (t.contains(QLatin1String("INT")))
        return Kind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT"))
        || t.contains(QLatin1String("CLOB")))
        return Kind::Text;
    return Kind::Other;
}

}  // namespace

// Whole seconds only: milliseconds are dropped, and date and time are written as the QDateTime
// holds them, with no zone conversion.
QString dbDateText(const QDateTime &t)
{
    // Written by hand: this runs once per date written, and QDateTime::toString with
    // a format is slow enough to dominate a pass over a large list.
    const QDate d = t.date();
    const QTime tm = t.time();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), tm.hour(),
                  tm.minute(), tm.second());
    return QString::fromLatin1(buf);
}

namespace {

// "yyyy-MM-dd HH:mm:ss" (or with "T"), the form every date is written in.
std::optional<QDateTime> parseStoredDate(QStringView s)
{
    // In "yyyy-MM-dd HH:mm:ss" the dashes sit at 4 and 7, the separator at 10 and the colons at 13
    // and 16; any other length or layout falls through to the slower formats.
    if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || (s[10] != u' ' && s[10] != u'T') || s[13] != u':'
        || s[16] != u':')
        return std::nullopt;
    // Only the ten digits count, so a field such as "+5" is refused here.
    auto num = [&](int from, int len, int &out) {
        out = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
        return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    // The range checks come from QDate and QTime: month 13 or hour 24 makes the text no stored
    // date.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

}  // namespace

QDateTime dbDateFromText(const QString &text, bool *ok)
{
    // The exact stored form is tried on the text as it is; trimming, which copies, is paid only
    // when that fails.
    if (const auto fast = parseStoredDate(text)) {
        if (ok)
            *ok = true;
        return *fast;
    }
    // The looser forms, tried after trimming: with milliseconds, without seconds, and a date
    // alone, which QDateTime reads as midnight.
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"};
    const QString s = text.trimmed();
    if (const auto trimmed = parseStoredDate(s)) {
        if (ok)
            *ok = true;
        return *trimmed;
    }
    for (const char *f : formats) {
        QDateTime t = QDateTime::fromString(s, QString::fromLatin1(f));
        if (t.isValid()) {
            if (ok)
                *ok = true;
            return t;
        }
    }
    // ok may be null; when nothing matched the result is an invalid QDateTime.
    if (ok)
        *ok = false;
    return {};
}


// Doubles single quotes for a value pasted between '...' in built SQL, without adding the outer
// quotes: it's becomes it''s.
QString SqlQuoted(const QString &value)
{
    QString v = value;
    return v.replace(u'\'', QStringLiteral("''"));
}

namespace detail {

struct Column
{
    QString name;
    QString declared;
};

struct FieldInfo
{
    QString name;
    Kind kind;
    int tableColumn;  // -1: not a column of the base table, cannot be written
};

// How a source text (table name or SQL) is run, worked out on its first use.
struct Plan
{
    // The text actually prepared; for an editable query it has the row id column put in front of
    // the select list.
    QString runSql;
    QString table;  // base table when the rows can be edited
    // Set once the first open has filled fields from its statement; later opens of the same source
    // reuse them.
    bool fieldsKnown = false;
    QList<FieldInfo> fields;
    QHash<QString, int> byName;   // lower-case name -> field index
    QHash<QString, int> byExact;  // name as the query gives it -> field index
};

// How often a running statement lets the cancel flag be looked at (in engine steps), and
// how often it lets pending events run.
constexpr int kProgressSteps = 1000;
constexpr auto kYieldInterval = std::chrono::milliseconds(50);

// One open file, shared through shared_ptr by a Database and its recordsets; every user checks
// open through requireOpen before touching the handle.
struct Connection
{
    QString connectionName;
    QString path;
    QString connect;
    QSqlDatabase db;
    bool open = false;
    // 0 or 1: beginTrans refuses to nest.
    int txDepth = 0;
    sqlite3 *handle = nullptr;
    QHash<QString, std::shared_ptr<SqliteStatement>> statements;  // prepared statements by SQL text
    QHash<QString, QList<Column>> tableColumns;      // by lower-case table name
    QHash<QString, Plan> plans;                      // by source text
    const qint16 *cancel = nullptr;                  // the cancel flag, when one was given
    bool cancelArmed = false;                        // a statement runs and the flag was clear at its start
    std::chrono::steady_clock::time_point lastYield;

    // Marks the start and the end of one statement's steps for the cancel flag.
    class Running
    {
    public:
        // A flag already set when the statement starts leaves cancelArmed false, so a cancel left
        // over from before does not stop the next statement at once. lastYield restarts, so events
        // first run 50 ms into the statement.
        explicit Running(Connection &c) : m_c(c)
        {
            m_c.cancelArmed = m_c.cancel && *m_c.cancel == 0;
            m_c.lastYield = std::chrono::steady_clock::now();
        }
        // Disarmed after each statement, so between statements the progress handler neither runs
        // events nor stops anything.
        ~Running() { m_c.cancelArmed = false; }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        Connection &m_c;
    };

    // Called by the engine every kProgressSteps steps of a statement; non-zero stops it.
    static int onProgress(void *self)
    {
        // Checked every 1000 engine steps; events are run at most once per 50 ms, which lets the
        // cancel button's click arrive while a long statement holds the thread.
        auto &c = *static_cast<Connection *>(self);
        if (!c.cancelArmed)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - c.lastYield >= kYieldInterval) {
            c.lastYield = now;
            // Without waiting: the statement goes on at once when nothing is pending.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        // A non-zero return makes the engine end the statement with SQLITE_INTERRUPT, which
        // stepError turns into its own message.
        return *c.cancel != 0 ? 1 : 0;
    }

    // Why a step failed: the engine's message, or the cancel that stopped it. Read before
    // the statement is reset.
    QString stepError(int rc) const
    {
        return rc == SQLITE_INTERRUPT ? QStringLiteral("stopped by the cancel button")
                                      : QString::fromUtf8(sqlite3_errmsg(handle));
    }
    [[noreturn]] void failStep(const QString &what, const QString &error) const
    {
        fail(what, QSqlError(QString(), error, QSqlError::StatementError));
    }

    [[noreturn]] void fail(const QString &what, const QSqlError &e) const
    {
        // Every message is "path: what: driver text", the path in the platform's native form and
        // the driver text only when there is one.
        QString text = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), what);
        // The engine's own text is preferred, with the driver's general text when it gives none.
        const QString driverText = e.databaseText().isEmpty() ? e.text() : e.databaseText();
        if (!driverText.isEmpty())
            text += QStringLiteral(": ") + driverText;
        throw DbError(text);
    }
    [[noreturn]] void fail(const QString &what) const { fail(what, QSqlError()); }
    [[noreturn]] void failNative(const QString &what) const
    {
        fail(what, QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError));
    }

    void requireOpen() const
    {
        if (!open)
            throw DbError(QStringLiteral("%1: the database is closed").arg(QDir::toNativeSeparators(path)));
    }

    // A prepared statement, kept for reuse: a pass over every row repeats the same one.
    std::shared_ptr<SqliteStatement> prepared(const QString &sql)
    {
        // Found by exact text, so texts that differ only in spacing get separate statements.
        auto it = statements.find(sql);
        if (it != statements.end())
            return *it;
        sqlite3_stmt *st = nullptr;
        const void *tail = nullptr;
        // The length is given in bytes, two per UTF-16 unit; PERSISTENT tells the engine the
        // statement will be kept and reused.
        const int rc = sqlite3_prepare16_v3(handle, sql.utf16(), static_cast<int>(sql.size() * 2),
                                            SQLITE_PREPARE_PERSISTENT, &st, &tail);
        if (rc != SQLITE_OK || !st) {
            sqlite3_finalize(st);
            failNative(QStringLiteral("cannot run \"%1\"").arg(sql));
        }
        // One statement per text: anything after it would silently not run.
        const qsizetype used = static_cast<const ushort *>(tail) - sql.utf16();
        if (!QStringView(sql).mid(used).trimmed().isEmpty()) {
            sqlite3_finalize(st);
            fail(QStringLiteral("\"%1\" holds more than one statement").arg(sql));
        }
        // The shared_ptr's use count lets trimCaches see whether a caller still holds the
        // statement.
        auto stmt = std::make_shared<SqliteStatement>(st);
        trimCaches();
        statements.insert(sql, stmt);
        return stmt;
    }

    // Texts built with values in them (one per row of a pass) would otherwise keep a
    // statement each for as long as the database is open.
    void trimCaches()
    {
        constexpr qsizetype kMaxCached = 64;
        // Only at 64 entries or more, and only statements held by nothing but the cache (use count
        // 1) are dropped, so one being stepped stays; when all are held the cache grows past 64.
        if (statements.size() >= kMaxCached) {
            for (auto it = statements.begin(); it != statements.end();) {
                if (it->use_count() == 1)
                    it = statements.erase(it);
                else
                    ++it;
            }
        }
    }

    // Binds the values to a statement (as many as it has parameters).
    void bindAll(SqliteStatement &st, const QVariantList &binds, const QString &sql)
    {
        // Reset and cleared first, so a statement left part-way by an earlier use starts over and
        // no value from its last binding remains. A count that differs raises before anything is
        // bound: 2 parameters with 3 values fails.
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        if (binds.size() != st.parameterCount())
            fail(QStringLiteral("\"%1\" takes %2 values, %3 given").arg(sql).arg(st.parameterCount()).arg(binds.size()));
        for (int i = 0; i < binds.size(); ++i)
            st.bind(i + 1, binds[i]);
    }

    // Runs a statement that returns no rows to its end.
    void run(const QString &sql, const QVariantList &binds)
    {
        requireOpen();
        auto st = prepared(sql);
        bindAll(*st, binds, sql);
        int rc;
        {
            Running running(*this);
            // Any rows the statement returns are stepped past and dropped.
            while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
            }
        }
        if (rc != SQLITE_DONE) {
            const QString error = stepError(rc);
            sqlite3_reset(st->get());
            failStep(QStringLiteral("\"%1\" failed").arg(sql), error);
        }
        // Reset on both paths, so the cached statement is ready for its next use.
        sqlite3_reset(st->get());
    }

    const QList<Column> &columnsOf(const QString &table)
    {
        // Cached by lower-case name, so "Items" and "items" share one entry.
        const QString key = table.toLower();
        auto it = tableColumns.find(key);
        if (it != tableColumns.end())
            return *it;
        QList<Column> cols;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdent(table))))
            fail(QStringLiteral("cannot read the columns of table %1").arg(table), q.lastError());
        while (q.next())
            cols.append({q.value(1).toString(), q.value(2).toString()});
        return *tableColumns.insert(key, cols);
    }

    void close()
    {
        if (!open)
            return;
        statements.clear();  // finalized before the handle closes
        if (txDepth > 0) {
            // An open transaction is rolled back before the file closes, and txDepth reset so
            // inTransaction() reads false.
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            txDepth = 0;
        }
        tableColumns.clear();
        plans.clear();
        handle = nullptr;
        db.close();
        // The QSqlDatabase held here is released before removeDatabase, so no copy of the
        // connection remains in use when Qt removes it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        open = false;
    }

    ~Connection() { close(); }
};

}  // namespace detail

// ---------------------------------------------------------------- Database

namespace {

// The engine settings for a file that came from outside, made before its schema is read:
// nothing in the file may run code of its own (triggers, views, functions named in the
// schema), the engine refuses the writes that could damage the file's structure, and no
// value or row may grow past the bound (a value computed on read included).
void hardenForReceivedFile(detail::Connection &c)
{
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    for (const auto &[option, value] : settings) {
        // Each setting is read back through now and must hold, so an engine that ignores an option
        // makes the open fail instead of going on without it.
        int now = -1;
        if (sqlite3_db_config(c.handle, option, value, &now) != SQLITE_OK || now != value)
            c.fail(QStringLiteral("the database engine cannot be set up for a received file"));
    }
    // From here the engine refuses any string or blob longer than kReceivedValueMaxBytes.
    sqlite3_limit(c.handle, SQLITE_LIMIT_LENGTH, kReceivedValueMaxBytes);
    // Damaged pages are found when they are read instead of being trusted.
    if (sqlite3_exec(c.handle, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        c.failNative(QStringLiteral("the database engine cannot be set up for a received file"));
}

// Reads the rows of a statement on the connection, each as its column values.
QList<QVariantList> nativeRows(detail::Connection &c, const QString &sql, const QVariantList &binds)
{
    // Runs without a Running guard, so the cancel flag does not stop these reads.
    auto st = c.prepared(sql);
    c.bindAll(*st, binds, sql);
    QList<QVariantList> rows;
    int rc;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
        QVariantList row;
        for (int i = 0; i < st->columnCount(); ++i)
            row.append(st->column(i));
        rows.append(row);
    }
    const QString error = rc == SQLITE_DONE ? QString() : c.stepError(rc);
    sqlite3_reset(st->get());
    if (rc != SQLITE_DONE)
        c.failStep(QStringLiteral("cannot read the database"), error);
    return rows;
}

// Checks a received file against the rules, from its schema alone (no table is read).
void checkReceivedSchema(detail::Connection &c, const ReceivedFileRules &rules)
{
    // LIMIT 1: one trigger or view is enough to refuse the file, and the first found is named in
    // the message.
    const auto code = nativeRows(
        c, QStringLiteral("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') LIMIT 1"), {});
    if (!code.isEmpty())
        c.fail(QStringLiteral("the file holds a %1 (%2); a list must hold tables only")
                   .arg(code[0][0].toString(), code[0][1].toString()));
    // Only the tables the rules name are checked for plain storage and row id names.
    for (const QString &table : rules.requiredTables) {
        // COLLATE NOCASE: table names match regardless of case, as the engine resolves them.
        const auto found = nativeRows(
            c, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
            {table});
        if (found.isEmpty())
            c.fail(QStringLiteral("no table %1").arg(table));
        // The engine writes the statement's first words in upper case; a virtual table
        // reads "CREATE VIRTUAL TABLE".
        if (!found[0][0].toString().startsWith(QLatin1String("CREATE TABLE")))
            c.fail(QStringLiteral("%1 is not a plain table").arg(table));
        // hidden: 0 a stored column, 1 hidden, 2 and 3 computed (virtual or stored).
        const auto columns = nativeRows(c, QStringLiteral("SELECT name, hidden FROM pragma_table_xinfo(?)"), {table});
        for (const QVariantList &col : columns) {
            const QString name = col[0].toString();
            if (col[1].toInt() != 0)
                c.fail(QStringLiteral("column %1 of table %2 is computed").arg(name, table));
            // Rows are edited by their row id; a column of that name would stand for it.
            for (const char *rowid : {"rowid", "_rowid_", "oid"}) {
                if (name.compare(QLatin1String(rowid), Qt::CaseInsensitive) == 0)
                    c.fail(QStringLiteral("column %1 of table %2 hides the row id").arg(name, table));
            }
        }
    }
}

// The steps run in a fixed order: file checks, the Qt connection, the native handle, hardening, a
// first read of the schema, the locking mode, the schema rules, then registerJetAggregates. From
// the moment the Qt connection exists, every failure closes or removes it before raising.
std::shared_ptr<detail::Connection> connectTo(const Workspace &workspace, const QString &path,
                                              bool exclusive, bool readOnly, bool create,
                                              const QString &connect, const ReceivedFileRules *received = nullptr)
{
    // Qt keeps its connections by name, so each gets its own: qvn-db-1, qvn-db-2, and so on. The
    // counter is atomic, so opens on different threads never share a name.
    static std::atomic<int> counter{0};
    auto c = std::make_shared<detail::Connection>();
    c->connectionName = QStringLiteral("qvn-db-%1").arg(++counter);
    c->path = path;
    c->connect = connect;

    const QFileInfo fi(path);
    // create needs a missing file; opening needs an existing regular file, so a directory is "not
    // a database file".
    if (create && fi.exists())
        c->fail(QStringLiteral("the file already exists"));
    if (!create && !fi.exists())
        c->fail(QStringLiteral("the database file does not exist"));
    if (!create && !fi.isFile())
        c->fail(QStringLiteral("not a database file"));

    c->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->connectionName);
    if (!c->db.isValid()) {
        QSqlDatabase::removeDatabase(c->connectionName);
        c->fail(QStringLiteral("the SQLite driver is not available"));
    }
    // A URI file name with an explicit mode, so that opening never creates a file by
    // accident (a missing list must not turn into an empty database).
    QString uri = QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded);
    // ro when read-only, rwc only when creating, rw otherwise.
    uri += readOnly ? QStringLiteral("?mode=ro") : create ? QStringLiteral("?mode=rwc")
                                                          : QStringLiteral("?mode=rw");
    c->db.setDatabaseName(uri);
    c->db.setUserName(workspace.UserName);
    c->db.setPassword(passwordOf(connect));
    // The busy timeout comes from the workspace: a file locked by another writer is waited for
    // that many milliseconds before an access fails.
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(workspace.busyTimeoutMs);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    c->db.setConnectOptions(options);
    if (!c->db.open()) {
        const QSqlError e = c->db.lastError();
        // db is emptied before removeDatabase, so no handle to the connection remains.
        c->db = QSqlDatabase();
        QSqlDatabase::removeDatabase(c->connectionName);
        c->fail(QStringLiteral("cannot open the database"), e);
    }
    c->open = true;
    c->handle = sqliteHandle(c->db);
    if (!c->handle) {
        c->close();
        c->fail(QStringLiteral("the database driver gives no SQLite handle"));
    }
    // On failure the connection is closed before the error goes on, so no Qt connection name stays
    // registered.
    if (received) {
        try {
            hardenForReceivedFile(*c);
        } catch (const DbError &) {
            c->close();
            throw;
        }
    }

    // Reading the schema is the first access to the file: a file that is not a
    // database, or one locked by another writer, fails here rather than later.
    {
        QSqlQuery q(c->db);
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
            const QSqlError e = q.lastError();
            // The query is cleared before close(), so none is left on the connection being
            // removed.
            q = QSqlQuery();
            c->close();
            c->fail(QStringLiteral("cannot read the database"), e);
        }
    }
    if (exclusive) {
        QSqlQuery q(c->db);
        // In exclusive locking mode the connection keeps the locks it takes until it closes, so
        // other processes cannot write the file meanwhile.
        q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    }
    if (received) {
        try {
            checkReceivedSchema(*c, *received);
        } catch (const DbError &) {
            c->close();
            throw;
        }
    }
    registerJetAggregates(c->handle);
    return c;
}

}  // namespace

Database::Database(std::shared_ptr<detail::Connection> c) : m_conn(std::move(c)) {}

// Closes the shared connection, so recordsets opened from this database raise on their next use.
Database::~Database()
{
    if (m_conn)
        m_conn->close();
}

std::unique_ptr<Database> Database::open(const Workspace &workspace, const QString &path,
                                         bool exclusive, bool readOnly, const QString &connect)
{
    return std::unique_ptr<Database>(
        new Database(connectTo(workspace, path, exclusive, readOnly, false, connect)));
}

std::unique_ptr<Database> Database::openReceived(const Workspace &workspace, const QString &path,
                                                 const QString &connect, const ReceivedFileRules &rules)
{
    // Never exclusive, read-only or creating; only the received-file rules set it apart from
    // open().
    return std::unique_ptr<Database>(new Database(connectTo(workspace, path, false, false, false, connect, &rules)));
}

std::unique_ptr<Database> Database::create(const Workspace &workspace, const QString &path,
                                           const QString &connect)
{
    return std::unique_ptr<Database>(new Database(connectTo(workspace, path, false, false, true, connect)));
}

// The flag is read through the pointer while statements run, so it must stay valid until replaced.
// nullptr removes the progress handler.
void Database::setCancelFlag(const qint16 *flag)
{
    m_conn->requireOpen();
    m_conn->cancel = flag;
    if (flag)
        sqlite3_progress_handler(m_conn->handle, detail::kProgressSteps, &detail::Connection::onProgress, m_conn.get());
    else
        sqlite3_progress_handler(m_conn->handle, 0, nullptr, nullptr);
}

QString Database::path() const { return m_conn->path; }
QString Database::connect() const { return m_conn->connect; }
bool Database::isOpen() const { return m_conn && m_conn->open; }

void Database::execute(const QString &sql, const QVariantList &binds)
{
    m_conn->run(sql, binds);
    // Statements starting with CREATE, ALTER or DROP empty all three caches, since statements,
    // columns and plans may describe the schema as it was.
    if (sql.trimmed().startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive)
        || sql.trimmed().startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive)
        || sql.trimmed().startsWith(QLatin1String("DROP"), Qt::CaseInsensitive)) {
        m_conn->statements.clear();
        m_conn->tableColumns.clear();
        m_conn->plans.clear();
    }
}

void Database::beginTrans()
{
    m_conn->requireOpen();
    // Only one level: a second beginTrans raises instead of nesting.
    if (m_conn->txDepth > 0)
        m_conn->fail(QStringLiteral("a transaction is already open"));
    // IMMEDIATE takes the write lock now, so a locked file fails before any change.
    m_conn->run(QStringLiteral("BEGIN IMMEDIATE"), {});
    m_conn->txDepth = 1;
}

void Database::commitTrans()
{
    m_conn->requireOpen();
    if (m_conn->txDepth == 0)
        m_conn->fail(QStringLiteral("commit without a transaction"));
    // When COMMIT fails, for example on a busy file, the transaction is rolled back, so no change
    // is kept and txDepth is 0 by the time the error reaches the caller.
    try {
        m_conn->run(QStringLiteral("COMMIT"), {});
    } catch (...) {
        rollback();
        throw;
    }
    m_conn->txDepth = 0;
}

void Database::rollback()
{
    m_conn->requireOpen();
    if (m_conn->txDepth == 0)
        return;
    // txDepth is cleared first and the ROLLBACK's result is not checked, so once the database is
    // open this raises nothing; commitTrans's catch and ~Transaction depend on that.
    m_conn->txDepth = 0;
    sqlite3_exec(m_conn->handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::inTransaction() const { return m_conn && m_conn->txDepth > 0; }

void Database::close()
{
    if (m_conn)
        m_conn->close();
}

Transaction::~Transaction()
{
    // A Transaction that was not committed rolls back when it goes out of scope, an exception
    // included, unless the database is already closed.
    if (!m_done && m_db.isOpen())
        m_db.rollback();
}

void Transaction::commit()
{
    // m_done is set first, so a commit that fails and is rolled back in commitTrans is not rolled
    // back a second time here.
    m_done = true;
    m_db.commitTrans();
}

// ---------------------------------------------------------------- Recordset

struct Recordset::Impl
{
    // Shared with the Database; the connection's open flag tells whether it can still be used.
    std::shared_ptr<detail::Connection> conn;
    bool open = true;
    QString source;
    QString table;                 // base table when the rows can be edited
    using Field = detail::FieldInfo;
    QList<Field> fields;
    QHash<QString, int> byName;    // lower-case name -> field index
    QHash<QString, int> byExact;   // the usual spelling first, without lower-casing
    // rowid is -1 in a read-only query. Deleted rows stay in the vector, marked, so positions
    // never shift.
    struct Row { qint64 rowid; QVariantList values; bool deleted; };
    std::vector<Row> rows;
    qsizetype pos = 0;             // rows.size() is EOF
    enum class Mode { None, Add, Edit } mode = Mode::None;
    // pending and changed hold one entry per field and mean something only while mode is Add or
    // Edit.
    QVariantList pending;          // values being written, in stored form
    std::vector<bool> changed;
    // The last UPDATE written and the columns it sets: a pass repeats the same one.
    std::vector<bool> lastUpdateMask;
    QString lastUpdateSql;
    std::vector<bool> lastInsertMask;
    QString lastInsertSql;

    void requireOpen() const
    {
        if (!open)
            throw DbError(QStringLiteral("the recordset is closed"));
        conn->requireOpen();
    }
    [[noreturn]] void fail(const QString &what) const { conn->fail(what); }

    // Exact spelling first, then lower case, so "Name" and "NAME" both find a column. When two
    // columns differ only in case, the exact spelling picks the right one, and the lower-case
    // lookup picks the first.
    int fieldIndex(const QString &name) const
    {
        const auto exact = byExact.constFind(name);
        if (exact != byExact.constEnd())
            return *exact;
        const auto it = byName.constFind(name.toLower());
        if (it == byName.constEnd())
            fail(QStringLiteral("no column %1 in \"%2\"").arg(name, source));
        return *it;
    }

    bool onRow() const
    {
        return pos >= 0 && pos < static_cast<qsizetype>(rows.size());
    }

    void requireCurrent() const
    {
        if (!onRow())
            fail(QStringLiteral("no current row in \"%1\"").arg(source));
        if (rows[pos].deleted)
            fail(QStringLiteral("the current row of \"%1\" was deleted").arg(source));
    }

    // Null stays null for every kind. A value that does not fit its kind, such as text in an Int32
    // column or 40000 in an Int16 column, breaks out of the switch and raises below. Int16 values
    // come back as int.
    QVariant toField(const Field &f, const QVariant &stored) const
    {
        if (stored.isNull())
            return {};
        bool ok = true;
        switch (f.kind) {
        case Kind::Text:
            return stored.toString();
        case Kind::Int32: {
            const qint64 v = stored.toLongLong(&ok);
            if (!ok || v < INT32_MIN || v > INT32_MAX)
                break;
            return QVariant(static_cast<qint32>(v));
        }
        case Kind::Int16: {
            const qint64 v = stored.toLongLong(&ok);
            if (!ok || v < INT16_MIN || v > INT16_MAX)
                break;
            return QVariant(static_cast<int>(v));
        }
        case Kind::Integer: {
            const qint64 v = stored.toLongLong(&ok);
            if (!ok)
                break;
            return QVariant(v);
        }
        case Kind::Date: {
            const QDateTime t = dbDateFromText(stored.toString(), &ok);
            if (!ok)
                break;
            return t;
        }
        case Kind::Other:
            return stored;
        }
        fail(QStringLiteral("column %1 holds \"%2\", which does not fit its kind")
                 .arg(f.name, stored.toString()));
    }

    // Converts a value for storage, with the checks the column's kind calls for.
    QVariant toStored(const Field &f, const QVariant &value) const
    {
        // Both an invalid and a null QVariant are stored as SQL NULL.
        if (!value.isValid() || value.isNull())
            return QVariant();
        auto integer = [&](qint64 lo, qint64 hi) -> QVariant {
            qint64 v = 0;
            bool ok = true;
            const int type = value.typeId();
            if (type == QMetaType::Bool) {
                v = value.toBool() ? -1 : 0;  // the program's true is -1
            } else if (type == QMetaType::Double || type == QMetaType::Float) {
                const double d = value.toDouble();
                // Doubles are range-checked with half a unit of slack and then rounded half to
                // even: 2.5 stores 2 and 3.5 stores 4. 32767.4 fits Int16, and 32767.6 is refused
                // here. 32767.5 passes this check but rounds to the even 32768, which the range
                // check below refuses.
                if (!std::isfinite(d) || d < lo - 0.5 || d > hi + 0.5)
                    ok = false;
                else
                    v = static_cast<qint64>(roundHalfEven(d));
            } else {
                // Anything else goes through toLongLong, so the text "12" is accepted and "12.5"
                // is not.
                v = value.toLongLong(&ok);
            }
            if (!ok)
                fail(QStringLiteral("\"%1\" is not a whole number for column %2")
                         .arg(value.toString(), f.name));
            if (v < lo || v > hi)
                fail(QStringLiteral("%1 is out of range for column %2").arg(v).arg(f.name));
            return QVariant(v);
        };
        switch (f.kind) {
        case Kind::Text:
            return value.toString();
        case Kind::Int32:
            return integer(INT32_MIN, INT32_MAX);
        case Kind::Int16:
            return integer(INT16_MIN, INT16_MAX);
        case Kind::Integer:
            return integer(INT64_MIN, INT64_MAX);
        // A QDate is stored as midnight. Text is parsed as dbDateFromText reads it and written
        // back in the stored form, so "yyyy-MM-dd" becomes "yyyy-MM-dd 00:00:00".
        case Kind::Date: {
            if (value.typeId() == QMetaType::QDateTime)
                return dbDateText(value.toDateTime());
            if (value.typeId() == QMetaType::QDate)
                return dbDateText(QDateTime(value.toDate(), QTime(0, 0)));
            bool ok = false;
            const QDateTime t = dbDateFromText(value.toString(), &ok);
            if (!ok)
                fail(QStringLiteral("\"%1\" is not a date for column %2").arg(value.toString(), f.name));
            return dbDateText(t);
        }
        case Kind::Other:
            return value;
        }
        return value;
    }
};

namespace {

// A query over one table whose rows can be written back: SELECT columns FROM table
// [alias] [WHERE ...] [ORDER BY ...] [;] with no grouping, join or computed column.
struct SingleTable
{
    QString table;
    QString qualifier;  // alias or table name, to name the row id
    // Where the select list starts in the SQL; the row id column is inserted there.
    qsizetype selectListStart = 0;
};

// Matches only a SELECT, without DISTINCT, of one table, followed at most by an alias and then a
// tail starting with WHERE or ORDER. A comma after the table, or any '(' in the select list, rules
// it out. "SELECT a, b FROM t x WHERE a > 1" gives table t and qualifier x.
std::optional<SingleTable> singleTable(const QString &sql)
{
    static const QRegularExpression re(
        QStringLiteral(
            "^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>.*?)\\s+FROM\\s+(?<table>\\[[^\\]]+\\]|\"[^\"]+\"|[^\\s,;()\\[\\]\"]+)"
            "(?:\\s+(?:AS\\s+)?(?!(?:WHERE|ORDER|GROUP|HAVING|LIMIT|JOIN|INNER|LEFT|CROSS|NATURAL|UNION)\\b)"
            "(?<alias>[^\\s,;()]+))?"
            "(?<rest>(?:\\s+(?:WHERE|ORDER)\\b.*)?)\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
            | QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return std::nullopt;
    const QString rest = m.captured(QStringLiteral("rest"));
    // The WHERE or ORDER tail is searched again, because its .* could hold GROUP BY, UNION, JOIN
    // or HAVING.
    static const QRegularExpression notSimple(QStringLiteral("\\b(GROUP\\s+BY|UNION|JOIN|HAVING)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (notSimple.match(rest).hasMatch())
        return std::nullopt;
    const QString list = m.captured(QStringLiteral("list"));
    if (list.contains(u'('))
        return std::nullopt;
    SingleTable s;
    s.table = unquoteIdent(m.captured(QStringLiteral("table")));
    const QString alias = m.captured(QStringLiteral("alias"));
    // Kept as written, brackets or quotes included, since it is pasted back into SQL before
    // _rowid_.
    s.qualifier = alias.isEmpty() ? m.captured(QStringLiteral("table")) : alias;
    s.selectListStart = m.capturedStart(QStringLiteral("list"));
    return s;
}

bool isTableName(const QString &source)
{
    // A bare or bracketed name without blanks, quotes, parentheses or semicolons counts as a
    // table: "Items" and "[Order Lines]" do, and "x WHERE y" does not.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\[[^\\]]+\\]|[^\\s;()'\"]+)\\s*$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(source).hasMatch()
        && !source.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
}

// The alias of the added row id column, which is read by position 0 and kept out of the fields.
const QString kRowIdColumn = QStringLiteral("qvn_rowid__");

}  // namespace

// The whole result is read into memory on opening, and the statement is reset for reuse before
// returning; later moves touch only the list, while edits go to the file at once.
std::unique_ptr<Recordset> Database::openRecordset(const QString &source, const QVariantList &binds)
{
    m_conn->requireOpen();
    std::unique_ptr<Recordset> rs(new Recordset());
    auto &d = *rs->d;
    d.conn = m_conn;
    d.source = source;

    // Plans are found by the exact source text the caller gave.
    auto planIt = m_conn->plans.find(source);
    if (planIt == m_conn->plans.end()) {
        detail::Plan plan;
        QString sql = source;
        if (isTableName(source))
            sql = QStringLiteral("SELECT * FROM %1").arg(quoteIdent(unquoteIdent(source.trimmed())));
        plan.runSql = sql;
        if (const auto single = singleTable(sql)) {
            // The row id rides along as the first column so that an edit can name its row.
            plan.runSql = sql.left(single->selectListStart)
                + QStringLiteral("%1._rowid_ AS %2, ").arg(single->qualifier, kRowIdColumn)
                + sql.mid(single->selectListStart);
            plan.table = single->table;
        }
        // Plans are small but one per distinct text; the same bound as the statements.
        if (m_conn->plans.size() >= 64)
            m_conn->plans.clear();
        planIt = m_conn->plans.insert(source, plan);
    }
    detail::Plan &plan = *planIt;
    d.table = plan.table;
    const bool single = !plan.table.isEmpty();

    auto st = m_conn->prepared(plan.runSql);
    // Errors name the source as the caller gave it, not the rewritten SQL.
    m_conn->bindAll(*st, binds, source);
    // Skips the row id column when one was put in front.
    const int first = single ? 1 : 0;
    // Fields are worked out once per plan. A column whose name is not found in the base table,
    // ignoring case, gets tableColumn -1 and cannot be written: in "SELECT a AS b FROM t", b is
    // read-only. A name that is found takes its kind from the declared type.
    if (!plan.fieldsKnown) {
        QList<detail::Column> tableCols;
        if (single)
            tableCols = m_conn->columnsOf(plan.table);
        for (int i = first; i < st->columnCount(); ++i) {
            const QString name = st->columnName(i);
            int tableColumn = -1;
            QString declared;
            for (int c = 0; c < tableCols.size(); ++c) {
                if (tableCols[c].name.compare(name, Qt::CaseInsensitive) == 0) {
                    tableColumn = c;
                    declared = tableCols[c].declared;
                    break;
                }
            }
            plan.fields.append({name, kindOf(name, declared), tableColumn});
            // Of two equal names the first wins in both lookups.
            if (!plan.byName.contains(name.toLower()))
                plan.byName.insert(name.toLower(), plan.fields.size() - 1);
            if (!plan.byExact.contains(name))
                plan.byExact.insert(name, plan.fields.size() - 1);
        }
        plan.fieldsKnown = true;
    }
    // Copies, so clearing the plans later leaves an open recordset's fields unchanged.
    d.fields = plan.fields;
    d.byName = plan.byName;
    d.byExact = plan.byExact;
    const int n = static_cast<int>(d.fields.size());
    int rc;
    {
        detail::Connection::Running running(*m_conn);
        while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
            Recordset::Impl::Row row{single ? sqlite3_column_int64(st->get(), 0) : -1, {}, false};
            row.values.reserve(n);
            for (int i = 0; i < n; ++i)
                row.values.append(st->column(first + i));
            d.rows.push_back(std::move(row));
        }
    }
    if (rc != SQLITE_DONE) {
        const QString error = m_conn->stepError(rc);
        sqlite3_reset(st->get());
        m_conn->failStep(QStringLiteral("cannot read \"%1\"").arg(source), error);
    }
    sqlite3_reset(st->get());
    // With no rows, pos 0 is already EOF, since eof() compares it with rows.size().
    d.pos = 0;
    return rs;
}

Recordset::Recordset() : d(std::make_unique<Impl>()) {}
Recordset::~Recordset() = default;

bool Recordset::eof() const
{
    d->requireOpen();
    return d->pos >= static_cast<qsizetype>(d->rows.size());
}

int Recordset::recordCount() const
{
    d->requireOpen();
    // Counts rows not deleted, rows added since opening included.
    int n = 0;
    for (const auto &r : d->rows)
        n += r.deleted ? 0 : 1;
    return n;
}

// A pending AddNew or Edit is dropped without being written. When no live row is left, this raises
// instead of going to EOF.
void Recordset::moveFirst()
{
    d->requireOpen();
    d->mode = Impl::Mode::None;
    for (qsizetype i = 0; i < static_cast<qsizetype>(d->rows.size()); ++i) {
        if (!d->rows[i].deleted) {
            d->pos = i;
            return;
        }
    }
    d->fail(QStringLiteral("no current row: \"%1\" has no rows").arg(d->source));
}

void Recordset::moveLast()
{
    d->requireOpen();
    d->mode = Impl::Mode::None;
    for (qsizetype i = static_cast<qsizetype>(d->rows.size()) - 1; i >= 0; --i) {
        if (!d->rows[i].deleted) {
            d->pos = i;
            return;
        }
    }
    d->fail(QStringLiteral("no current row: \"%1\" has no rows").arg(d->source));
}

void Recordset::moveNext()
{
    d->requireOpen();
    const auto size = static_cast<qsizetype>(d->rows.size());
    // Moving from EOF raises. Deleted rows are skipped: with rows [live, deleted, deleted],
    // moveNext from 0 lands at 3, which is EOF.
    if (d->pos >= size)
        d->fail(QStringLiteral("no current row: already past the last row of \"%1\"").arg(d->source));
    d->mode = Impl::Mode::None;
    qsizetype i = d->pos + 1;
    while (i < size && d->rows[i].deleted)
        ++i;
    d->pos = i;
}

QStringList Recordset::fieldNames() const
{
    QStringList names;
    for (const auto &f : d->fields)
        names << f.name;
    return names;
}

QVariant Recordset::field(const QString &name) const
{
    d->requireOpen();
    const int i = d->fieldIndex(name);
    // During AddNew or Edit a field set since then reads its pending value, and in AddNew an unset
    // field reads null; otherwise the current row's value is read, converted by its kind.
    if (d->mode != Impl::Mode::None && d->changed[i])
        return d->toField(d->fields[i], d->pending[i]);
    if (d->mode == Impl::Mode::Add)
        return QVariant();
    d->requireCurrent();
    return d->toField(d->fields[i], d->rows[d->pos].values[i]);
}

void Recordset::setField(const QString &name, const QVariant &value)
{
    d->requireOpen();
    const int i = d->fieldIndex(name);
    if (d->mode == Impl::Mode::None)
        d->fail(QStringLiteral("column %1 set without AddNew or Edit").arg(name));
    const auto &f = d->fields[i];
    // Columns outside the base table, such as computed or renamed ones in the select list, cannot
    // be set.
    if (f.tableColumn < 0)
        d->fail(QStringLiteral("column %1 of \"%2\" cannot be written").arg(name, d->source));
    // The checks raise here, before anything is written.
    d->pending[i] = d->toStored(f, value);
    d->changed[i] = true;
}

bool Recordset::updatable() const { return !d->table.isEmpty(); }

void Recordset::addNew()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->mode = Impl::Mode::Add;
    // One null per field; only fields set afterwards are written, and the rest are left to the
    // table's defaults.
    d->pending = QVariantList(d->fields.size());
    d->changed.assign(d->fields.size(), false);
}

void Recordset::edit()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->requireCurrent();
    d->mode = Impl::Mode::Edit;
    d->pending = QVariantList(d->fields.size());
    d->changed.assign(d->fields.size(), false);
}

void Recordset::cancelUpdate()
{
    // Drops the pending values; nothing was written yet.
    d->mode = Impl::Mode::None;
}

void Recordset::update()
{
    d->requireOpen();
    if (d->mode == Impl::Mode::None)
        d->fail(QStringLiteral("Update without AddNew or Edit on \"%1\"").arg(d->source));
    const bool adding = d->mode == Impl::Mode::Add;
    auto &conn = *d->conn;
    bool any = false;
    for (bool c : d->changed)
        any = any || c;
    // An Edit with nothing set writes nothing, while an AddNew with nothing set still inserts a
    // row with DEFAULT VALUES.
    if (!adding && !any) {
        d->mode = Impl::Mode::None;
        return;
    }
    // The statement for this set of columns, built once: a pass repeats the same one.
    auto &mask = adding ? d->lastInsertMask : d->lastUpdateMask;
    auto &sql = adding ? d->lastInsertSql : d->lastUpdateSql;
    // The SQL is rebuilt only when the set of changed columns differs from last time: setting a
    // and b on every row of a pass builds UPDATE "t" SET "a"=?, "b"=? WHERE _rowid_=? once.
    if (mask != d->changed || sql.isEmpty()) {
        QStringList cols;
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                cols << quoteIdent(d->fields[i].name);
        }
        const QString table = quoteIdent(d->table);
        if (!adding)
            sql = QStringLiteral("UPDATE %1 SET %2=? WHERE _rowid_=?").arg(table, cols.join(QStringLiteral("=?, ")));
        else if (cols.isEmpty())
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
        else
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, cols.join(QStringLiteral(", ")),
                           QStringList(cols.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
        mask = d->changed;
    }
    auto st = conn.prepared(sql);
    // The cached statement may be as its last step left it. Each parameter the SQL takes is bound
    // again below, so no clear is needed.
    sqlite3_reset(st->get());
    int b = 0;
    for (int i = 0; i < d->fields.size(); ++i) {
        if (d->changed[i])
            st->bind(++b, d->pending[i]);
    }
    // The row id is the last parameter, after the changed values in field order.
    if (!adding)
        sqlite3_bind_int64(st->get(), ++b, d->rows[d->pos].rowid);
    int rc;
    {
        detail::Connection::Running running(conn);
        rc = sqlite3_step(st->get());
    }
    if (rc != SQLITE_DONE) {
        const QString error = conn.stepError(rc);
        sqlite3_reset(st->get());
        conn.failStep(adding ? QStringLiteral("cannot add a row to %1").arg(d->table)
                             : QStringLiteral("cannot update a row of %1").arg(d->table),
                      error);
    }
    // Read before the reset. An UPDATE whose row was deleted meanwhile affects 0 rows and raises,
    // leaving the cached values and Edit mode as they were.
    const int affected = sqlite3_changes(conn.handle);
    const qint64 rowid = adding ? sqlite3_last_insert_rowid(conn.handle) : 0;
    sqlite3_reset(st->get());
    if (!adding) {
        if (affected != 1)
            conn.fail(QStringLiteral("the row of %1 being edited no longer exists").arg(d->table));
        auto &row = d->rows[d->pos];
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                row.values[i] = d->pending[i];
        }
    } else {
        // An added row goes at the end of the list, whatever the query's order, with its new row
        // id.
        Impl::Row row{rowid, QVariantList(d->fields.size()), false};
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                row.values[i] = d->pending[i];
        }
        // At EOF the position follows the new end, so it stays EOF; otherwise the current row is
        // kept.
        const bool wasEof = d->pos >= static_cast<qsizetype>(d->rows.size());
        d->rows.push_back(std::move(row));
        if (wasEof)
            d->pos = static_cast<qsizetype>(d->rows.size());  // stays at EOF
    }
    d->mode = Impl::Mode::None;
}

void Recordset::deleteRow()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->requireCurrent();
    auto &conn = *d->conn;
    // Deleted in the file at once by row id. The row stays in the list marked deleted and pos
    // stays on it, so field() raises until a move.
    conn.run(QStringLiteral("DELETE FROM %1 WHERE _rowid_=?").arg(quoteIdent(d->table)), {d->rows[d->pos].rowid});
    d->rows[d->pos].deleted = true;
    d->mode = Impl::Mode::None;
}

void Recordset::close()
{
    // The rows are freed; most calls raise from here on.
    d->open = false;
    d->rows.clear();
}

bool Recordset::isOpen() const { return d->open && d->conn && d->conn->open; }

}  // namespace qvn
