// The embedded engine: SQLite files, opened through Qt's SQLite driver and then used
// through the driver's SQLite handle directly. Qt's per-value and per-execution overhead
// would otherwise cost more than SQLite itself on a pass over a large list.
#include "platform/db/engine.h"
#include "platform/db/sqlshape.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qvn::db {

namespace {

QString passwordOf(const QString &connect)
{
    // ";PWD=secret;": the value after PWD= up to the next ";".
    static const QRegularExpression re(QStringLiteral("(?:^|;)\\s*PWD=([^;]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(connect);
    return m.hasMatch() ? m.captured(1) : QString();
}

// ---------------------------------------------------------------- First and Last

// The state of First/Last in one group: the value kept so far.
struct Pick
{
    sqlite3_value *value;
    int seen;
};

void firstStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, sizeof(Pick)));
    if (!p)
        return sqlite3_result_error_nomem(ctx);
    if (!p->seen) {
        p->value = sqlite3_value_dup(argv[0]);
        p->seen = 1;
    }
}

void lastStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, sizeof(Pick)));
    if (!p)
        return sqlite3_result_error_nomem(ctx);
    sqlite3_value_free(p->value);
    p->value = sqlite3_value_dup(argv[0]);
    p->seen = 1;
}

void pickFinal(sqlite3_context *ctx)
{
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, 0));
    if (p && p->value) {
        sqlite3_result_value(ctx, p->value);
        sqlite3_value_free(p->value);
        p->value = nullptr;
    } else {
        sqlite3_result_null(ctx);
    }
}

// Jet's First(x) and Last(x): the value of x in the first (last) row of each group, NULL
// included.
void registerJetAggregates(sqlite3 *handle)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(handle, "First", 1, flags, nullptr, nullptr, firstStep, pickFinal, nullptr);
    sqlite3_create_function_v2(handle, "Last", 1, flags, nullptr, nullptr, lastStep, pickFinal, nullptr);
}

// The SQLite handle behind a Qt SQLite connection; null for any other driver.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.data());
    return nullptr;
}

// ---------------------------------------------------------------- statements

// A prepared statement on the connection's handle.
class Statement
{
public:
    explicit Statement(sqlite3_stmt *st) : m_st(st) {}
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return m_st; }

    // Binds a value (1-based index, as SQLite counts): null, integer (bool as 0/1),
    // floating point, bytes, date and time as "yyyy-MM-dd HH:mm:ss", anything else as text.
    void bind(int index, const QVariant &v)
    {
        if (!v.isValid() || v.isNull()) {
            sqlite3_bind_null(m_st, index);
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            sqlite3_bind_int64(m_st, index, v.toLongLong());
            return;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            sqlite3_bind_int64(m_st, index, static_cast<sqlite3_int64>(v.toULongLong()));
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(m_st, index, v.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob64(m_st, index, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
            return;
        }
        case QMetaType::QDateTime:
            bindText(index, dbDateText(v.toDateTime()));
            return;
        default:
            bindText(index, v.toString());
            return;
        }
    }

    // The value of a result column of the current row (0-based): qlonglong, double,
    // QString, QByteArray, or an invalid QVariant for NULL.
    QVariant column(int i) const
    {
        switch (sqlite3_column_type(m_st, i)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_st, i)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(m_st, i));
        case SQLITE_TEXT: {
            const void *p = sqlite3_column_text16(m_st, i);
            const int bytes = sqlite3_column_bytes16(m_st, i);
            return QVariant(QString(static_cast<const QChar *>(p), bytes / 2));
        }
        case SQLITE_BLOB: {
            const void *p = sqlite3_column_blob(m_st, i);
            const int bytes = sqlite3_column_bytes(m_st, i);
            return QVariant(QByteArray(static_cast<const char *>(p), bytes));
        }
        default:
            return QVariant();
        }
    }

    int columnCount() const { return sqlite3_column_count(m_st); }
    QString columnName(int i) const { return QString(static_cast<const QChar *>(sqlite3_column_name16(m_st, i))); }
    int parameterCount() const { return sqlite3_bind_parameter_count(m_st); }

private:
    void bindText(int index, const QString &t)
    {
        sqlite3_bind_text16(m_st, index, t.utf16(), static_cast<int>(t.size() * 2), SQLITE_TRANSIENT);
    }
    sqlite3_stmt *m_st;
};

// How often a running statement lets the cancel flag be looked at (in engine steps), and
// how often it lets pending events run.
constexpr int kProgressSteps = 1000;
constexpr auto kYieldInterval = std::chrono::milliseconds(50);

// ---------------------------------------------------------------- the engine

class SqliteEngine final : public Engine
{
public:
    ~SqliteEngine() override { close(); }

    DbEngine kind() const override { return DbEngine::SQLite; }
    QString name() const override { return QDir::toNativeSeparators(m_path); }
    bool isOpen() const override { return m_open; }

    void connect(const Workspace &workspace, const QString &path, bool exclusive, bool readOnly, bool create,
                 const QString &connect, const ReceivedFileRules *received);

    void close() override
    {
        if (!m_open)
            return;
        requireOutsideStatement();
        m_statements.clear();  // finalized before the handle closes
        if (m_inTransaction) {
            sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
            m_inTransaction = false;
        }
        forgetTables();
        m_handle = nullptr;
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        m_open = false;
    }

    void execute(const QString &sql, const QVariantList &binds) override
    {
        requireOpen();
        requireOutsideStatement();
        auto st = prepared(sql);
        bindAll(*st, binds, sql);
        int rc;
        {
            Running running(*this);
            while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
            }
        }
        if (rc != SQLITE_DONE)
            failStep(*st, rc, QStringLiteral("\"%1\" failed").arg(sql));
        sqlite3_reset(st->get());
    }

    void fetch(const QString &sql, const QVariantList &binds, bool withRowId, Fetched &out,
               const QString &what) override
    {
        requireOpen();
        requireOutsideStatement();
        auto st = prepared(sql);
        bindAll(*st, binds, sql);
        const int first = withRowId ? 1 : 0;
        out.columns.clear();
        for (int i = first; i < st->columnCount(); ++i)
            out.columns << st->columnName(i);
        const int n = static_cast<int>(out.columns.size());
        int rc;
        {
            Running running(*this);
            while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
                Row row{withRowId ? QVariant(static_cast<qlonglong>(sqlite3_column_int64(st->get(), 0)))
                                  : QVariant(),
                        {}, false};
                row.values.reserve(n);
                for (int i = 0; i < n; ++i)
                    row.values.append(st->column(first + i));
                out.rows.push_back(std::move(row));
            }
        }
        if (rc != SQLITE_DONE)
            failStep(*st, rc, what);
        sqlite3_reset(st->get());
    }

    void begin() override
    {
        // IMMEDIATE takes the write lock now, so a locked file fails before any change.
        execute(QStringLiteral("BEGIN IMMEDIATE"), {});
        m_inTransaction = true;
    }

    void commit() override
    {
        execute(QStringLiteral("COMMIT"), {});
        m_inTransaction = false;
    }

    void rollback() noexcept override
    {
        // From inside a statement there is nothing it may do; the transaction stays as it
        // is for the code that owns it.
        if (!m_open || m_inStatementEvents)
            return;
        m_inTransaction = false;
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    QList<Column> readColumns(const QString &table) override
    {
        requireOutsideStatement();
        QList<Column> cols;
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdent(table))))
            fail(QStringLiteral("cannot read the columns of table %1").arg(table), driverText(q.lastError()));
        while (q.next())
            cols.append({q.value(1).toString(), q.value(2).toString()});
        return cols;
    }

    bool hasTable(const QString &table) override
    {
        Fetched f;
        fetch(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), {table},
              false, f, QStringLiteral("cannot read the database"));
        return !f.rows.empty();
    }

    QString tableKey(const QString &table) const override { return table.toLower(); }
    bool isPlainTable(const QString &table) override { return hasTable(table); }
    void forgetStatements() override { m_statements.clear(); }

    QString rowIdSelect(const QString &qualifier) const override
    {
        return QStringLiteral("%1._rowid_").arg(qualifier);
    }

    QString insertSql(const QString &table, const QStringList &columns) const override
    {
        if (columns.isEmpty())
            return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdent(table));
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdent(c);
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quoteIdent(table), quoted.join(QStringLiteral(", ")),
                 QStringList(quoted.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    }

    QString updateSql(const QString &table, const QStringList &columns) const override
    {
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdent(c);
        return QStringLiteral("UPDATE %1 SET %2=? WHERE _rowid_=?")
            .arg(quoteIdent(table), quoted.join(QStringLiteral("=?, ")));
    }

    QString deleteSql(const QString &table) const override
    {
        return QStringLiteral("DELETE FROM %1 WHERE _rowid_=?").arg(quoteIdent(table));
    }

    QVariant insertRow(const QString &sql, const QVariantList &values, const QString &what) override
    {
        writeRow(sql, values, QVariant(), what);
        return QVariant(static_cast<qlonglong>(sqlite3_last_insert_rowid(m_handle)));
    }

    bool updateRow(const QString &sql, const QVariantList &values, QVariant &id, const QString &what) override
    {
        return writeRow(sql, values, id, what) == 1;
    }

    bool deleteRow(const QString &sql, const QVariant &id) override
    {
        // A row id names one row for the file's life: a row another writer deleted
        // first is gone, as asked.
        writeRow(sql, {}, id, QStringLiteral("\"%1\" failed").arg(sql));
        return true;
    }

    void setCancelFlag(const qint16 *flag) override
    {
        requireOpen();
        requireOutsideStatement();
        m_cancel = flag;
        if (flag)
            sqlite3_progress_handler(m_handle, kProgressSteps, &SqliteEngine::onProgress, this);
        else
            sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    }

    bool statementRunning() const override { return m_inStatementEvents; }

private:
    // Marks the start and the end of one statement's steps for the cancel flag.
    class Running
    {
    public:
        explicit Running(SqliteEngine &e) : m_e(e)
        {
            m_e.m_cancelArmed = m_e.m_cancel && *m_e.m_cancel == 0;
            m_e.m_lastYield = std::chrono::steady_clock::now();
        }
        ~Running() { m_e.m_cancelArmed = false; }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        SqliteEngine &m_e;
    };

    // Called by the engine every kProgressSteps steps of a statement; non-zero stops it.
    static int onProgress(void *self)
    {
        auto &e = *static_cast<SqliteEngine *>(self);
        if (!e.m_cancelArmed)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - e.m_lastYield >= kYieldInterval && !e.m_inStatementEvents) {
            e.m_lastYield = now;
            // Without waiting: the statement goes on at once when nothing is pending.
            e.m_inStatementEvents = true;
            const auto cleared = qScopeGuard([&e] { e.m_inStatementEvents = false; });
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return *e.m_cancel != 0 ? 1 : 0;
    }

    static QString driverText(const QSqlError &e)
    {
        return e.databaseText().isEmpty() ? e.text() : e.databaseText();
    }

    // What callers may do about a failure with this extended result code.
    static DbError::Cause causeOf(int extended)
    {
        switch (extended & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DbError::Cause::Retryable;
        default:
            break;
        }
        if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
            return DbError::Cause::UniqueViolation;
        return DbError::Cause::Other;
    }

    // Raises the error of a failed step: the engine's message, or the cancel that stopped
    // it. Read before the statement is reset, which clears it.
    [[noreturn]] void failStep(Statement &st, int rc, const QString &what) const
    {
        const QString error = rc == SQLITE_INTERRUPT ? QStringLiteral("stopped by the cancel button")
                                                     : QString::fromUtf8(sqlite3_errmsg(m_handle));
        const int extended = sqlite3_extended_errcode(m_handle);
        sqlite3_reset(st.get());
        fail(what, error, rc == SQLITE_INTERRUPT ? DbError::Cause::Other : causeOf(extended));
    }

    [[noreturn]] void failNative(const QString &what) const
    {
        fail(what, QString::fromUtf8(sqlite3_errmsg(m_handle)), causeOf(sqlite3_extended_errcode(m_handle)));
    }

    // A prepared statement, kept for reuse: a pass over every row repeats the same one.
    std::shared_ptr<Statement> prepared(const QString &sql)
    {
        auto it = m_statements.find(sql);
        if (it != m_statements.end())
            return *it;
        sqlite3_stmt *st = nullptr;
        const void *tail = nullptr;
        const int rc = sqlite3_prepare16_v3(m_handle, sql.utf16(), static_cast<int>(sql.size() * 2),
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
        auto stmt = std::make_shared<Statement>(st);
        trimCache();
        m_statements.insert(sql, stmt);
        return stmt;
    }

    // Texts built with values in them (one per row of a pass) would otherwise keep a
    // statement each for as long as the database is open.
    void trimCache()
    {
        constexpr qsizetype kMaxCached = 64;
        if (m_statements.size() >= kMaxCached) {
            for (auto it = m_statements.begin(); it != m_statements.end();) {
                if (it->use_count() == 1)
                    it = m_statements.erase(it);
                else
                    ++it;
            }
        }
    }

    // Binds the values to a statement (as many as it has parameters).
    void bindAll(Statement &st, const QVariantList &binds, const QString &sql)
    {
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        if (binds.size() != st.parameterCount())
            fail(QStringLiteral("\"%1\" takes %2 values, %3 given").arg(sql).arg(st.parameterCount()).arg(binds.size()));
        for (int i = 0; i < binds.size(); ++i)
            st.bind(i + 1, binds[i]);
    }

    // Runs a row's write (values, then the row id when one is given); the rows changed.
    int writeRow(const QString &sql, const QVariantList &values, const QVariant &id, const QString &what)
    {
        requireOpen();
        requireOutsideStatement();
        auto st = prepared(sql);
        sqlite3_reset(st->get());
        int b = 0;
        for (const QVariant &v : values)
            st->bind(++b, v);
        if (id.isValid())
            sqlite3_bind_int64(st->get(), ++b, id.toLongLong());
        int rc;
        {
            Running running(*this);
            rc = sqlite3_step(st->get());
        }
        if (rc != SQLITE_DONE)
            failStep(*st, rc, what);
        const int affected = sqlite3_changes(m_handle);
        sqlite3_reset(st->get());
        return affected;
    }

    void hardenForReceivedFile();
    QList<QVariantList> nativeRows(const QString &sql, const QVariantList &binds);
    void checkReceivedSchema(const ReceivedFileRules &rules);

    QString m_connectionName;
    QString m_path;
    QSqlDatabase m_db;
    bool m_open = false;
    bool m_inTransaction = false;
    sqlite3 *m_handle = nullptr;
    QHash<QString, std::shared_ptr<Statement>> m_statements;  // prepared statements by SQL text
    const qint16 *m_cancel = nullptr;                          // the cancel flag, when one was given
    bool m_cancelArmed = false;                                // a statement runs and the flag was clear at its start
    // Set while onProgress lets events run from inside a statement. SQLite forbids using the
    // connection from its own progress handler: every call that would reach the engine
    // starts with requireOutsideStatement, which refuses it then.
    bool m_inStatementEvents = false;
    std::chrono::steady_clock::time_point m_lastYield;
};

// The engine settings for a file that came from outside, made before its schema is read:
// nothing in the file may run code of its own (triggers, views, functions named in the
// schema), the engine refuses the writes that could damage the file's structure, and no
// value or row may grow past the bound (a value computed on read included).
void SqliteEngine::hardenForReceivedFile()
{
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    for (const auto &[option, value] : settings) {
        int now = -1;
        if (sqlite3_db_config(m_handle, option, value, &now) != SQLITE_OK || now != value)
            fail(QStringLiteral("the database engine cannot be set up for a received file"));
    }
    sqlite3_limit(m_handle, SQLITE_LIMIT_LENGTH, kReceivedValueMaxBytes);
    // Damaged pages are found when they are read instead of being trusted.
    if (sqlite3_exec(m_handle, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        failNative(QStringLiteral("the database engine cannot be set up for a received file"));
}

// Reads the rows of a statement on the connection, each as its column values.
QList<QVariantList> SqliteEngine::nativeRows(const QString &sql, const QVariantList &binds)
{
    Fetched f;
    fetch(sql, binds, false, f, QStringLiteral("cannot read the database"));
    QList<QVariantList> rows;
    for (Row &r : f.rows)
        rows.append(std::move(r.values));
    return rows;
}

// Checks a received file against the rules, from its schema alone (no table is read).
void SqliteEngine::checkReceivedSchema(const ReceivedFileRules &rules)
{
    const auto code =
        nativeRows(QStringLiteral("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') LIMIT 1"), {});
    if (!code.isEmpty())
        fail(QStringLiteral("the file holds a %1 (%2); a list must hold tables only")
                 .arg(code[0][0].toString(), code[0][1].toString()));
    for (const QString &table : rules.requiredTables) {
        const auto found = nativeRows(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), {table});
        if (found.isEmpty())
            fail(QStringLiteral("no table %1").arg(table));
        // The engine writes the statement's first words in upper case; a virtual table
        // reads "CREATE VIRTUAL TABLE".
        if (!found[0][0].toString().startsWith(QLatin1String("CREATE TABLE")))
            fail(QStringLiteral("%1 is not a plain table").arg(table));
        // hidden: 0 a stored column, 1 hidden, 2 and 3 computed (virtual or stored).
        const auto columns = nativeRows(QStringLiteral("SELECT name, hidden FROM pragma_table_xinfo(?)"), {table});
        for (const QVariantList &col : columns) {
            const QString name = col[0].toString();
            if (col[1].toInt() != 0)
                fail(QStringLiteral("column %1 of table %2 is computed").arg(name, table));
            // Rows are edited by their row id; a column of that name would stand for it.
            for (const char *rowid : {"rowid", "_rowid_", "oid"}) {
                if (name.compare(QLatin1String(rowid), Qt::CaseInsensitive) == 0)
                    fail(QStringLiteral("column %1 of table %2 hides the row id").arg(name, table));
            }
        }
    }
}

void SqliteEngine::connect(const Workspace &workspace, const QString &path, bool exclusive, bool readOnly,
                           bool create, const QString &connect, const ReceivedFileRules *received)
{
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("qvn-db-%1").arg(++counter);
    m_path = path;

    const QFileInfo fi(path);
    if (create && fi.exists())
        fail(QStringLiteral("the file already exists"));
    if (create) {
        // The file is made here, readable and writable by its owner only, and never over
        // one that appeared meanwhile or through a link: the engine then takes the empty
        // file as a new database, and gives its journal the same rights.
        const int fd = ::open(QFile::encodeName(fi.absoluteFilePath()).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(errno == EEXIST ? QStringLiteral("the file already exists")
                                 : QStringLiteral("cannot create the file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
    }
    if (!create && !fi.exists())
        fail(QStringLiteral("the database file does not exist"));
    if (!create && !fi.isFile())
        fail(QStringLiteral("not a database file"));

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid()) {
        QSqlDatabase::removeDatabase(m_connectionName);
        fail(QStringLiteral("the SQLite driver is not available"));
    }
    // A URI file name with an explicit mode, so that opening never creates a file by
    // accident (a missing list must not turn into an empty database).
    QString uri = QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded);
    uri += readOnly ? QStringLiteral("?mode=ro") : create ? QStringLiteral("?mode=rwc") : QStringLiteral("?mode=rw");
    m_db.setDatabaseName(uri);
    m_db.setUserName(workspace.UserName);
    m_db.setPassword(passwordOf(connect));
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(workspace.busyTimeoutMs);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(options);
    if (!m_db.open()) {
        const QSqlError e = m_db.lastError();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        fail(QStringLiteral("cannot open the database"), driverText(e));
    }
    m_open = true;
    m_handle = sqliteHandle(m_db);
    if (!m_handle) {
        close();
        fail(QStringLiteral("the database driver gives no SQLite handle"));
    }
    try {
        if (received)
            hardenForReceivedFile();
        // Reading the schema is the first access to the file: a file that is not a
        // database, or one locked by another writer, fails here rather than later.
        {
            QSqlQuery q(m_db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
                fail(QStringLiteral("cannot read the database"), driverText(q.lastError()),
                     causeOf(sqlite3_extended_errcode(m_handle)));
        }
        if (exclusive) {
            QSqlQuery q(m_db);
            q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        }
        if (received)
            checkReceivedSchema(*received);
    } catch (const DbError &) {
        close();
        throw;
    }
    registerJetAggregates(m_handle);
}

}  // namespace

std::unique_ptr<Engine> openSqlite(const Workspace &workspace, const QString &path, bool exclusive, bool readOnly,
                                   bool create, const QString &connect, const ReceivedFileRules *rules)
{
    auto e = std::make_unique<SqliteEngine>();
    e->connect(workspace, path, exclusive, readOnly, create, connect, rules);
    return e;
}

}  // namespace qvn::db
