// A database on a PostgreSQL server, through Qt's PostgreSQL driver. The texts the runs
// write for the embedded engine are put into the server's form (sqlshape.h); rows are
// named by their physical place and version (ctid and xmin), so that an edit or a delete
// reaches the very row that was read, or fails when another writer changed it meanwhile.
//
// Statements with bound values that return no rows (the collection's upserts of a hundred
// rows each) go past the driver to the client library on the driver's own connection:
// the driver would write every value into an EXECUTE text for the server to parse again,
// which costs more than the write itself; the client library sends the values apart from
// the prepared statement. Inside a transaction the collection queues them
// (executeQueued): they go to the server one after the other without waiting for each
// answer, and their answers come back with the commit's, in one round trip.
//
// A text on the server cannot hold the character U+0000: a bound text that has one is
// stored with U+FFFD (the replacement character) in its place, the same in a lookup, so
// that a list with such a value is collected (and found again) instead of failing. A
// bound blob goes as the server's hex text ("\x0aff..."): bytes in a bytea column, that
// text in a text column.
#include "platform/db/databaseurl.h"
#include "platform/db/engine.h"
#include "platform/db/sqlshape.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <libpq-fe.h>

namespace qvn::db {

namespace {

// A value for the client library's "key=value" list, quoted.
QString quotedOption(const QString &value)
{
    QString v = value;
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + v + u'\'';
}

// Why a URL cannot be used, for the engine's messages.
QString urlProblemText(const DatabaseUrl &t)
{
    using Problem = DatabaseUrl::Problem;
    switch (t.problem) {
    case Problem::None:
        break;
    case Problem::NotPostgres:
        return QStringLiteral("not a postgresql:// URL");
    case Problem::Password:
        return QStringLiteral("the URL holds a password; give it in a password file (PGPASSFILE or ~/.pgpass) "
                              "or in PGPASSWORD instead");
    case Problem::SeveralHosts:
        return QStringLiteral("more than one host is not supported");
    case Problem::BadHost:
        return QStringLiteral("the host \"%1\" cannot be read").arg(t.detail);
    case Problem::NoDatabase:
        return QStringLiteral("the URL names no database");
    case Problem::BadParameter:
        return QStringLiteral("the URL parameter \"%1\" cannot be used").arg(t.detail);
    }
    return QString();
}

// What callers may do about a failure with this SQLSTATE.
DbError::Cause causeOf(const QString &sqlState)
{
    if (sqlState == QLatin1String("40001")     // serialization failure
        || sqlState == QLatin1String("40P01")  // deadlock
        || sqlState == QLatin1String("55P03"))  // lock not available (lock_timeout)
        return DbError::Cause::Retryable;
    if (sqlState == QLatin1String("23505"))
        return DbError::Cause::UniqueViolation;
    return DbError::Cause::Other;
}

// The server's message without the decoration of the driver and the client library.
QString serverText(QString text)
{
    text = text.trimmed();
    // "ERROR:  message\nDETAIL: ...\n(SQLSTATE)": the message and its detail on one line.
    static const QRegularExpression state(QStringLiteral("\\s*\\([0-9A-Z]{5}\\)$"));
    text.remove(state);
    text.remove(QRegularExpression(QStringLiteral("^ERROR:\\s+")));
    text.replace(u'\n', QStringLiteral("; "));
    return text;
}

QString serverText(const QSqlError &e)
{
    const QString text = e.databaseText().trimmed();
    return serverText(text.isEmpty() ? e.text() : text);
}

// A text as the server can store it: U+0000 replaced by U+FFFD.
QString withoutNul(const QString &text)
{
    if (!text.contains(QChar(0)))
        return text;
    QString t = text;
    return t.replace(QChar(0), QChar(0xFFFD));
}

// A blob as the server's hex text: read as bytes by a bytea column, kept as that text by
// a text column.
QString hexText(const QByteArray &bytes)
{
    return QStringLiteral("\\x") + QString::fromLatin1(bytes.toHex());
}

// A bound value in the form the driver writes into the statement: dates as the stored
// text (the driver would add a time zone the date columns do not have), booleans as the
// embedded engine binds them.
QVariant boundValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return dbDateText(v.toDateTime());
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return QVariant(static_cast<qlonglong>(v.toBool() ? 1 : 0));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant(static_cast<qlonglong>(v.toULongLong()));
    case QMetaType::QString:
        return withoutNul(v.toString());
    case QMetaType::QByteArray:
        return hexText(v.toByteArray());
    default:
        return v;
    }
}

// A bound value as the client library sends it: text in the server's input form; null
// for NULL.
struct DirectValues
{
    std::vector<QByteArray> texts;
    std::vector<const char *> pointers;

    explicit DirectValues(const QVariantList &binds)
    {
        texts.reserve(size_t(binds.size()));
        pointers.reserve(size_t(binds.size()));
        for (const QVariant &bind : binds) {
            const QVariant v = boundValue(bind);
            if (!v.isValid() || v.isNull()) {
                texts.emplace_back();
                pointers.push_back(nullptr);
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Double:
            case QMetaType::Float:
                texts.push_back(QByteArray::number(v.toDouble(), 'g', 17));
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long:
            case QMetaType::LongLong:
                texts.push_back(QByteArray::number(v.toLongLong()));
                break;
            default:
                texts.push_back(withoutNul(v.toString()).toUtf8());
                break;
            }
            pointers.push_back(texts.back().constData());
        }
    }
};

// A value read from the server in the stored form the recordsets expect.
QVariant storedValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        return t.isValid() ? QVariant(dbDateText(t)) : QVariant();
    }
    case QMetaType::QDate:
        return dbDateText(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // The driver hands non-negative bigint values over as unsigned.
        return QVariant(static_cast<qlonglong>(v.toULongLong()));
    case QMetaType::Bool:
        return QVariant(static_cast<qlonglong>(v.toBool() ? 1 : 0));
    default:
        return v;
    }
}

// The row identity expression and how it is split again for a write.
const QString kIdentity = QStringLiteral("CAST(%1ctid AS text) || '/' || CAST(%1xmin AS text)");
const QString kIdentityWhere = QStringLiteral("ctid = CAST(? AS tid) AND xmin = CAST(? AS xid)");

// How many queued statements may be on their way before their answers are read: the
// server's answers wait in the connection meanwhile, and they must never fill it (the
// server would stop reading what comes next).
constexpr int kMaxQueued = 32;

// A key for the advisory lock that lets one connection at a time create First and Last.
constexpr qint64 kAggregateLockKey = 0x71766e2d61676721LL;

class PgEngine final : public Engine
{
public:
    ~PgEngine() override { close(); }

    DbEngine kind() const override { return DbEngine::PostgreSQL; }
    QString name() const override { return m_url; }
    bool isOpen() const override { return m_open; }

    void connect(const Workspace &workspace, const QString &url, bool readOnly, bool create);

    void close() override
    {
        if (!m_open)
            return;
        discardQueued();
        m_lost = false;
        m_statements.clear();
        m_direct.clear();
        m_pg = nullptr;
        if (m_beginPending) {
            m_beginPending = false;
            m_inTransaction = false;
        }
        if (m_inTransaction) {
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
            m_inTransaction = false;
        }
        forgetTables();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        m_open = false;
    }

    void execute(const QString &sql, const QVariantList &binds) override
    {
        if (m_pg && !binds.isEmpty())
            runDirect(sql, binds, QStringLiteral("\"%1\" failed").arg(sql));
        else
            run(sql, binds, QStringLiteral("\"%1\" failed").arg(sql));
    }

    // Inside a transaction, with the client library at hand: the statement is sent in the
    // library's pipeline mode, after the transaction's BEGIN when that is still to go, and
    // its answer is left to settle(), which reads it when kMaxQueued statements are on
    // their way, with the commit, or before anything else uses the connection. No
    // savepoint: a failure aborts the transaction on the server, and it is marked lost so
    // that its commit fails instead of the server's silent rollback of it.
    void executeQueued(const QString &sql, const QVariantList &binds) override
    {
        if (!m_pg || binds.isEmpty() || !m_inTransaction) {
            execute(sql, binds);
            return;
        }
        requireOpen();
        const QString what = QStringLiteral("\"%1\" failed").arg(sql);
        try {
            if (m_lost)
                fail(what, QStringLiteral("an earlier statement of the transaction failed: ") + m_lostMessage,
                     m_lostCause);
            const PgText &text = adapted(sql);
            if (!text.error.isEmpty())
                fail(QStringLiteral("cannot run \"%1\"").arg(sql), text.error);
            if (binds.size() != text.params)
                fail(QStringLiteral("\"%1\" takes %2 values, %3 given").arg(sql).arg(text.params).arg(binds.size()));
            QByteArray name = m_direct.value(text.numbered);
            if (name.isEmpty()) {
                // A new text is prepared outside the pipeline (once per text and connection).
                settle(what);
                PGresult *r = nullptr;
                name = directStatement(text.numbered, int(binds.size()), r);
                if (name.isEmpty()) {
                    const QString message =
                        r ? QString::fromUtf8(PQresultErrorMessage(r)) : QString::fromUtf8(PQerrorMessage(m_pg));
                    const QString state = r ? QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QString();
                    PQclear(r);
                    fail(what, serverText(message), causeOf(state));
                }
            }
            const DirectValues values(binds);
            if (!m_pipelining) {
                if (PQenterPipelineMode(m_pg) != 1)
                    fail(what, QString::fromUtf8(PQerrorMessage(m_pg)));
                m_pipelining = true;
            }
            bool sent = true;
            if (m_beginPending) {
                m_beginPending = false;
                sent = PQsendQueryParams(m_pg, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
                ++m_queued;
            }
            sent = sent
                   && PQsendQueryPrepared(m_pg, name.constData(), int(values.pointers.size()), values.pointers.data(),
                                          nullptr, nullptr, 0) == 1;
            ++m_queued;
            // On its way now, so that the server writes while the caller reads its next rows.
            sent = sent && PQflush(m_pg) == 0;
            if (!sent) {
                const QString message = QString::fromUtf8(PQerrorMessage(m_pg));
                settle(what);
                fail(what, message);
            }
            if (m_queued >= kMaxQueued)
                settle(what);
        } catch (const DbError &e) {
            lose(e);
            throw;
        }
    }

    void fetch(const QString &sql, const QVariantList &binds, bool withRowId, Fetched &out,
               const QString &what) override
    {
        auto q = run(sql, binds, what);
        const QSqlRecord record = q->record();
        const int first = withRowId ? 1 : 0;
        const int total = record.count();
        out.columns.clear();
        for (int i = first; i < total; ++i)
            out.columns << record.fieldName(i);
        while (q->next()) {
            Row row{withRowId ? q->value(0) : QVariant(), {}, false};
            row.values.reserve(total - first);
            for (int i = first; i < total; ++i)
                row.values.append(q->isNull(i) ? QVariant() : storedValue(q->value(i)));
            out.rows.push_back(std::move(row));
        }
        q->finish();
    }

    // With the client library at hand, BEGIN goes to the server with the transaction's
    // first statement (in the same round trip when that one is pipelined): the server takes
    // a transaction's snapshot and locks at its statements, not at BEGIN, so nothing
    // another connection can see changes.
    void begin() override
    {
        m_lost = false;
        if (m_pg) {
            requireOpen();
            m_inTransaction = true;
            m_beginPending = true;
            return;
        }
        run(QStringLiteral("BEGIN"), {}, QStringLiteral("cannot begin a transaction"));
        m_inTransaction = true;
    }

    void commit() override
    {
        m_inTransaction = false;  // a failed COMMIT ends the transaction as well
        const QString what = QStringLiteral("cannot commit the transaction");
        if (m_lost) {
            // A queued statement failed: nothing of the transaction may stay.
            const QString message = m_lostMessage;
            const DbError::Cause cause = m_lostCause;
            rollback();
            fail(what, QStringLiteral("a statement of it failed: ") + message, cause);
        }
        if (m_beginPending) {  // no statement ran in it: nothing to commit
            m_beginPending = false;
            return;
        }
        if (m_pipelining) {
            // The commit goes with the queued statements, and all answers come back together.
            QByteArray tag;
            try {
                if (PQsendQueryParams(m_pg, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
                    fail(what, QString::fromUtf8(PQerrorMessage(m_pg)));
                ++m_queued;
                settle(what, &tag);
            } catch (const DbError &) {
                // After a failed statement the server skipped the COMMIT and waits in the
                // aborted transaction; after a failed COMMIT there is none (a warning only).
                m_lost = false;
                discardQueued();
                if (PQtransactionStatus(m_pg) != PQTRANS_IDLE)
                    PQclear(PQexec(m_pg, "ROLLBACK"));
                throw;
            }
            // A COMMIT of a transaction the server had aborted answers ROLLBACK.
            if (tag != "COMMIT")
                fail(what, QStringLiteral("the server rolled it back (%1)").arg(QString::fromLatin1(tag)));
            return;
        }
        run(QStringLiteral("COMMIT"), {}, what);
    }

    void rollback() noexcept override
    {
        if (!m_open)
            return;
        m_inTransaction = false;
        m_lost = false;
        discardQueued();
        if (m_beginPending) {
            m_beginPending = false;
            return;
        }
        // A failed commit has ended the transaction already.
        if (m_pg && PQtransactionStatus(m_pg) == PQTRANS_IDLE)
            return;
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    }

    // Sends the BEGIN that begin() left for the transaction's first statement.
    void sendPendingBegin(const QString &what)
    {
        if (!m_beginPending)
            return;
        m_beginPending = false;
        try {
            direct("BEGIN", what);
        } catch (const DbError &) {
            m_inTransaction = false;
            throw;
        }
    }

    QList<Column> readColumns(const QString &table) override
    {
        const QString key = pgName(table);
        Fetched f;
        fetch(QStringLiteral("SELECT column_name, data_type FROM information_schema.columns "
                             "WHERE table_schema = ANY (current_schemas(false)) AND table_name = ? "
                             "ORDER BY ordinal_position"),
              {key}, false, f, QStringLiteral("cannot read the columns of table %1").arg(table));
        QList<Column> cols;
        for (const Row &r : f.rows)
            cols.append({r.values[0].toString(), r.values[1].toString()});
        return cols;
    }

    bool hasTable(const QString &table) override
    {
        Fetched f;
        fetch(QStringLiteral("SELECT 1 FROM information_schema.tables "
                             "WHERE table_schema = ANY (current_schemas(false)) AND table_name = ?"),
              {pgName(table)}, false, f, QStringLiteral("cannot read the database"));
        return !f.rows.empty();
    }

    QString tableKey(const QString &table) const override { return pgName(table); }
    void forgetStatements() override
    {
        m_statements.clear();
        forgetDirect();
    }

    bool isPlainTable(const QString &table) override
    {
        Fetched f;
        fetch(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = ANY "
                             "(current_schemas(false)) AND table_name = ? AND table_type = 'BASE TABLE'"),
              {pgName(table)}, false, f, QStringLiteral("cannot read the database"));
        return !f.rows.empty();
    }

    QString rowIdSelect(const QString &qualifier) const override { return kIdentity.arg(qualifier + u'.'); }

    QString insertSql(const QString &table, const QStringList &columns) const override
    {
        const QString returning = QStringLiteral(" RETURNING ") + kIdentity.arg(QString());
        if (columns.isEmpty())
            return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdent(table)) + returning;
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdent(c);
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(quoteIdent(table), quoted.join(QStringLiteral(", ")),
                        QStringList(quoted.size(), QStringLiteral("?")).join(QStringLiteral(", ")))
            + returning;
    }

    QString updateSql(const QString &table, const QStringList &columns) const override
    {
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdent(c);
        return QStringLiteral("UPDATE %1 SET %2=? WHERE %3 RETURNING %4")
            .arg(quoteIdent(table), quoted.join(QStringLiteral("=?, ")), kIdentityWhere, kIdentity.arg(QString()));
    }

    QString deleteSql(const QString &table) const override
    {
        return QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdent(table), kIdentityWhere);
    }

    QVariant insertRow(const QString &sql, const QVariantList &values, const QString &what) override
    {
        auto q = run(sql, values, what);
        const QVariant id = q->next() ? q->value(0) : QVariant();
        q->finish();
        return id;
    }

    bool updateRow(const QString &sql, const QVariantList &values, QVariant &id, const QString &what) override
    {
        auto q = run(sql, values + identityBinds(id), what);
        const bool found = q->next();
        if (found)
            id = q->value(0);
        q->finish();
        return found;
    }

    bool deleteRow(const QString &sql, const QVariant &id) override
    {
        auto q = run(sql, identityBinds(id), QStringLiteral("\"%1\" failed").arg(sql));
        const int affected = q->numRowsAffected();
        q->finish();
        return affected == 1;
    }

    // The server runs a statement to its end; locks are waited for within lock_timeout.
    void setCancelFlag(const qint16 *) override { requireOpen(); }
    // Statements on the server run to their end without letting events run.
    bool statementRunning() const override { return false; }

private:
    static QVariantList identityBinds(const QVariant &id)
    {
        const QString text = id.toString();
        const qsizetype slash = text.lastIndexOf(u'/');
        return {text.left(slash), text.mid(slash + 1)};
    }

    // The server's form of a text, worked out once per text.
    const PgText &adapted(const QString &sql)
    {
        auto it = m_texts.constFind(sql);
        if (it != m_texts.constEnd())
            return *it;
        if (m_texts.size() >= 256)
            m_texts.clear();
        return *m_texts.insert(sql, forPostgres(sql));
    }

    // A query object for a text with bound values, prepared once on the server; null when
    // the server refused the text (the error in error).
    std::shared_ptr<QSqlQuery> preparedQuery(const QString &text, QSqlError &error)
    {
        auto it = m_statements.find(text);
        if (it != m_statements.end() && it->use_count() == 1)
            return *it;
        if (m_statements.size() >= 64) {
            for (auto s = m_statements.begin(); s != m_statements.end();)
                s = s->use_count() == 1 ? m_statements.erase(s) : std::next(s);
        }
        auto q = std::make_shared<QSqlQuery>(m_db);
        q->setForwardOnly(false);  // see run()
        if (!q->prepare(text)) {
            error = q->lastError();
            return nullptr;
        }
        m_statements.insert(text, q);
        return q;
    }

    [[noreturn]] void failQuery(const QSqlQuery &q, const QString &what) const
    {
        const QSqlError e = q.lastError();
        fail(what, serverText(e), causeOf(e.nativeErrorCode()));
    }

    // Runs one statement, inside a transaction as its own savepoint: a failing statement
    // then changes nothing and the transaction goes on, as on the embedded engine (the
    // server would otherwise refuse every later statement of the transaction).
    std::shared_ptr<QSqlQuery> run(const QString &sql, const QVariantList &binds, const QString &what)
    {
        requireOpen();
        settle(what);
        sendPendingBegin(what);
        const PgText &text = adapted(sql);
        if (!text.error.isEmpty())
            fail(QStringLiteral("cannot run \"%1\"").arg(sql), text.error);
        if (binds.size() != text.params)
            fail(QStringLiteral("\"%1\" takes %2 values, %3 given").arg(sql).arg(text.params).arg(binds.size()));
        const bool guarded = m_inTransaction;
        if (guarded)
            plain(QStringLiteral("SAVEPOINT qvn_statement"));
        std::shared_ptr<QSqlQuery> q;
        QSqlError error;
        bool ok;
        if (binds.isEmpty()) {
            // Statements without values run as they are (the server cannot prepare a
            // CREATE TABLE).
            q = std::make_shared<QSqlQuery>(m_db);
            // The whole result is taken at once: a forward-only query would leave its rows
            // on the connection, to be lost by the next statement (the savepoint's release).
            q->setForwardOnly(false);
            ok = q->exec(text.sql);
            if (!ok)
                error = q->lastError();
        } else {
            q = preparedQuery(text.sql, error);
            ok = q != nullptr;
            if (ok) {
                for (int i = 0; i < binds.size(); ++i)
                    q->bindValue(i, boundValue(binds[i]));
                ok = q->exec();
                if (!ok)
                    error = q->lastError();
            }
        }
        if (!ok) {
            if (q)
                q->finish();
            if (guarded) {
                plain(QStringLiteral("ROLLBACK TO SAVEPOINT qvn_statement"));
                plain(QStringLiteral("RELEASE SAVEPOINT qvn_statement"));
            }
            fail(what, serverText(error), causeOf(error.nativeErrorCode()));
        }
        if (guarded)
            plain(QStringLiteral("RELEASE SAVEPOINT qvn_statement"));
        return q;
    }

    // Runs one statement with values that returns no rows through the client library, as
    // its own savepoint inside a transaction as run() does: prepared once per text on the
    // server, the values sent apart from it.
    void runDirect(const QString &sql, const QVariantList &binds, const QString &what)
    {
        requireOpen();
        settle(what);
        const PgText &text = adapted(sql);
        if (!text.error.isEmpty())
            fail(QStringLiteral("cannot run \"%1\"").arg(sql), text.error);
        if (binds.size() != text.params)
            fail(QStringLiteral("\"%1\" takes %2 values, %3 given").arg(sql).arg(text.params).arg(binds.size()));
        const bool guarded = m_inTransaction;
        const DirectValues values(binds);
        const auto found = m_direct.constFind(text.numbered);
        if (guarded && found != m_direct.constEnd()) {
            // A statement prepared before: the savepoint, the statement and the release go
            // to the server together and come back together (one round trip, not three),
            // after a BEGIN still to be sent.
            QString message, state;
            const bool withBegin = m_beginPending;
            m_beginPending = false;
            if (pipelined(*found, values, withBegin, message, state))
                return;
            direct("ROLLBACK TO SAVEPOINT qvn_statement", what);
            direct("RELEASE SAVEPOINT qvn_statement", what);
            fail(what, serverText(message), causeOf(state));
        }
        sendPendingBegin(what);
        if (guarded)
            direct("SAVEPOINT qvn_statement", what);
        PGresult *r = nullptr;
        const QByteArray name = directStatement(text.numbered, int(binds.size()), r);
        if (!name.isEmpty())
            r = PQexecPrepared(m_pg, name.constData(), int(values.pointers.size()), values.pointers.data(), nullptr,
                               nullptr, 0);
        const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const QString message = r ? QString::fromUtf8(PQresultErrorMessage(r)) : QString::fromUtf8(PQerrorMessage(m_pg));
            const QString state = r ? QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QString();
            PQclear(r);
            if (guarded) {
                direct("ROLLBACK TO SAVEPOINT qvn_statement", what);
                direct("RELEASE SAVEPOINT qvn_statement", what);
            }
            fail(what, serverText(message), causeOf(state));
        }
        PQclear(r);
        if (guarded)
            direct("RELEASE SAVEPOINT qvn_statement", what);
    }

    // SAVEPOINT, the prepared statement name and RELEASE in the client library's pipeline
    // mode. False when one of them failed: its message and SQLSTATE are given back, and
    // the transaction waits for the rollback to the savepoint.
    bool pipelined(const QByteArray &name, const DirectValues &values, bool withBegin, QString &message,
                   QString &state)
    {
        if (PQenterPipelineMode(m_pg) != 1) {
            message = QString::fromUtf8(PQerrorMessage(m_pg));
            return false;
        }
        bool sent = (!withBegin || PQsendQueryParams(m_pg, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1)
                    && PQsendQueryParams(m_pg, "SAVEPOINT qvn_statement", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1
                    && PQsendQueryPrepared(m_pg, name.constData(), int(values.pointers.size()),
                                           values.pointers.data(), nullptr, nullptr, 0) == 1
                    && PQsendQueryParams(m_pg, "RELEASE SAVEPOINT qvn_statement", 0, nullptr, nullptr, nullptr,
                                         nullptr, 0) == 1;
        sent = PQpipelineSync(m_pg) == 1 && sent;
        bool ok = sent;
        if (!sent)
            message = QString::fromUtf8(PQerrorMessage(m_pg));
        // Each statement's results end with a null; the sync's result ends the pipeline.
        for (int results = 0; results < 10; ++results) {
            PGresult *r = PQgetResult(m_pg);
            if (!r)
                continue;
            const ExecStatusType status = PQresultStatus(r);
            const bool end = status == PGRES_PIPELINE_SYNC;
            if (status == PGRES_FATAL_ERROR && ok) {
                ok = false;
                message = QString::fromUtf8(PQresultErrorMessage(r));
                state = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
            } else if (status == PGRES_PIPELINE_ABORTED) {
                ok = false;
            }
            PQclear(r);
            if (end)
                break;
        }
        if (PQexitPipelineMode(m_pg) != 1) {
            ok = false;
            if (message.isEmpty())
                message = QString::fromUtf8(PQerrorMessage(m_pg));
        }
        return ok;
    }

    // The name of the server's prepared statement for a text, prepared now when it is
    // new; empty when the server refused it (its result in failed).
    QByteArray directStatement(const QString &numbered, int params, PGresult *&failed)
    {
        auto it = m_direct.constFind(numbered);
        if (it != m_direct.constEnd())
            return *it;
        if (m_direct.size() >= 64)
            forgetDirect();
        static std::atomic<int> counter{0};
        const QByteArray name = "qvn_direct_" + QByteArray::number(++counter);
        PGresult *r = PQprepare(m_pg, name.constData(), numbered.toUtf8().constData(), params, nullptr);
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
            failed = r;
            return {};
        }
        PQclear(r);
        m_direct.insert(numbered, name);
        return name;
    }

    // Drops the prepared statements of runDirect on the server.
    void forgetDirect()
    {
        discardQueued();
        if (m_pg && PQstatus(m_pg) == CONNECTION_OK) {
            for (const QByteArray &name : std::as_const(m_direct))
                PQclear(PQexec(m_pg, ("DEALLOCATE " + name).constData()));
        }
        m_direct.clear();
    }

    // A statement of the layer's own through the client library.
    void direct(const char *sql, const QString &what)
    {
        settle(what);
        PGresult *r = PQexec(m_pg, sql);
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        const QString message = ok ? QString()
                                   : r ? QString::fromUtf8(PQresultErrorMessage(r))
                                       : QString::fromUtf8(PQerrorMessage(m_pg));
        const QString state = r && !ok ? QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QString();
        PQclear(r);
        if (!ok)
            fail(what, serverText(message), causeOf(state));
    }

    // A statement of the layer's own, without values.
    void plain(const QString &sql)
    {
        settle(QStringLiteral("\"%1\" failed").arg(sql));
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            failQuery(q, QStringLiteral("\"%1\" failed").arg(sql));
    }

    // Reads the answers to the statements executeQueued sent (and to a COMMIT sent after
    // them) and leaves pipeline mode. The first failure among them is raised, and the
    // transaction is lost: the server skipped everything after it. tag: the command tag
    // of the last statement that succeeded.
    void settle(const QString &what, QByteArray *tag = nullptr)
    {
        if (!m_pipelining)
            return;
        QString message, state;
        const bool ok = endPipeline(message, state, tag);
        if (!ok) {
            const QString text = serverText(message);
            m_lost = true;
            m_lostMessage = text;
            m_lostCause = causeOf(state);
            fail(what, text, m_lostCause);
        }
    }

    // Ends the pipeline, its answers dropped (on a rollback, or when the connection closes).
    void discardQueued() noexcept
    {
        if (!m_pipelining)
            return;
        QString message, state;
        (void)endPipeline(message, state, nullptr);
    }

    // Sends the pipeline's sync, reads every answer up to it and leaves pipeline mode.
    // False (with the first failure's message and SQLSTATE) when something failed.
    bool endPipeline(QString &message, QString &state, QByteArray *tag)
    {
        m_pipelining = false;
        const int expected = m_queued;
        m_queued = 0;
        bool ok = PQpipelineSync(m_pg) == 1;
        if (!ok)
            message = QString::fromUtf8(PQerrorMessage(m_pg));
        // Each statement's answers end with a null, the sync's with its own result. More
        // nulls than that: the connection broke and nothing more comes.
        for (int nulls = 0; ok;) {
            PGresult *r = PQgetResult(m_pg);
            if (!r) {
                if (++nulls > expected + 1) {
                    ok = false;
                    message = QString::fromUtf8(PQerrorMessage(m_pg));
                }
                continue;
            }
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            if (status == PGRES_FATAL_ERROR) {
                if (message.isEmpty()) {
                    message = QString::fromUtf8(PQresultErrorMessage(r));
                    state = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
                }
            } else if (status == PGRES_COMMAND_OK && tag && message.isEmpty()) {
                *tag = QByteArray(PQcmdStatus(r));
            }
            PQclear(r);
        }
        if (!message.isEmpty())
            ok = false;
        if (PQexitPipelineMode(m_pg) != 1 && ok) {
            ok = false;
            message = QString::fromUtf8(PQerrorMessage(m_pg));
        }
        return ok;
    }

    void lose(const DbError &e)
    {
        m_lost = true;
        m_lostMessage = e.message();
        m_lostCause = e.cause();
    }

    bool aggregatesPresent()
    {
        Fetched f;
        fetch(QStringLiteral("SELECT to_regprocedure('first(anyelement)') IS NOT NULL "
                             "AND to_regprocedure('last(anyelement)') IS NOT NULL"),
              {}, false, f, QStringLiteral("cannot read the database"));
        return !f.rows.empty() && f.rows[0].values[0].toLongLong() != 0;
    }

    void ensureAggregates();

    QString m_connectionName;
    QString m_url;
    QSqlDatabase m_db;
    bool m_open = false;
    bool m_inTransaction = false;
    bool m_beginPending = false;  // begin() was called; its BEGIN goes with the next statement
    QHash<QString, PgText> m_texts;                              // server form by text
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;     // prepared, by server text
    PGconn *m_pg = nullptr;                                      // the driver's connection
    QHash<QString, QByteArray> m_direct;                         // runDirect's statements, by text
    // executeQueued: whether statements were sent in pipeline mode whose answers are not
    // read yet, and how many; whether one of the transaction failed, and how.
    bool m_pipelining = false;
    int m_queued = 0;
    bool m_lost = false;
    QString m_lostMessage;
    DbError::Cause m_lostCause = DbError::Cause::Other;
};

// Jet's First(x) and Last(x): the value of x in the first (last) row of each group, NULL
// included. The state is a one-element array so that a first value of NULL is kept.
// Made once per database; several connections may arrive at once, so one at a time does
// it under an advisory lock, and whoever comes later finds them made.
void PgEngine::ensureAggregates()
{
    if (aggregatesPresent())
        return;
    const QStringList ddl = {
        QStringLiteral("CREATE OR REPLACE FUNCTION qvn_first_step(anyarray, anyelement) RETURNS anyarray "
                       "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS 'SELECT COALESCE($1, ARRAY[$2])'"),
        QStringLiteral("CREATE OR REPLACE FUNCTION qvn_last_step(anyarray, anyelement) RETURNS anyarray "
                       "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS 'SELECT ARRAY[$2]'"),
        QStringLiteral("CREATE OR REPLACE FUNCTION qvn_pick_final(anyarray) RETURNS anyelement "
                       "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS 'SELECT $1[1]'"),
        QStringLiteral("CREATE OR REPLACE AGGREGATE first(anyelement) "
                       "(SFUNC = qvn_first_step, STYPE = anyarray, FINALFUNC = qvn_pick_final)"),
        QStringLiteral("CREATE OR REPLACE AGGREGATE last(anyelement) "
                       "(SFUNC = qvn_last_step, STYPE = anyarray, FINALFUNC = qvn_pick_final)"),
    };
    try {
        plain(QStringLiteral("BEGIN"));
        plain(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kAggregateLockKey));
        if (!aggregatesPresent()) {
            for (const QString &s : ddl)
                plain(s);
        }
        plain(QStringLiteral("COMMIT"));
    } catch (const DbError &e) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        // Another program made them at the same moment without the lock: they are there.
        if (aggregatesPresent())
            return;
        // A user who may not create functions works without them until the
        // administrator makes them; a query using First then fails with the server's
        // own message.
        if (e.message().contains(QLatin1String("permission denied")))
            return;
        throw;
    }
}

void PgEngine::connect(const Workspace &workspace, const QString &url, bool readOnly, bool create)
{
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("qvn-pg-%1").arg(++counter);
    // The messages must not repeat a password the URL holds.
    m_url = shownDatabaseTarget(url);

    const DatabaseUrl target = parseDatabaseUrl(url);
    if (!target.ok())
        fail(urlProblemText(target));

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        fail(QStringLiteral("Qt's PostgreSQL driver is not available (Debian package libqt6sql6-psql)"));
    }
    m_db.setHostName(target.host);
    if (target.port > 0)
        m_db.setPort(target.port);
    m_db.setDatabaseName(target.database);
    m_db.setUserName(target.user);
    // No password: the client library takes it from PGPASSFILE, ~/.pgpass or PGPASSWORD.
    QStringList options;
    for (const auto &[key, value] : target.parameters)
        options << key + u'=' + quotedOption(value);
    const bool hasTimeout = std::any_of(options.cbegin(), options.cend(), [](const QString &o) {
        return o.startsWith(QLatin1String("connect_timeout="));
    });
    if (!hasTimeout)
        options << QStringLiteral("connect_timeout=10");
    // A server elsewhere must show a certificate the root certificates vouch for, for its
    // name, before the password goes to it: without that, whoever answers on the way gets
    // it. A URL (or PGSSLMODE) that names its sslmode has it; a connection that stays on
    // this machine keeps the client library's default.
    auto given = [&](const char *key) {
        return std::any_of(target.parameters.cbegin(), target.parameters.cend(),
                           [&](const auto &p) { return p.first == QLatin1String(key); });
    };
    auto parameter = [&](const char *key) {
        for (const auto &[k, v] : target.parameters) {
            if (k == QLatin1String(key))
                return v;
        }
        return QString();
    };
    if (!given("sslmode") && !given("requiressl") && qEnvironmentVariable("PGSSLMODE").isEmpty()) {
        // Without them in the URL, the client library takes the host and address from
        // PGHOST and PGHOSTADDR.
        const QString host = target.host.isEmpty() ? qEnvironmentVariable("PGHOST") : target.host;
        const QString hostaddr = given("hostaddr") ? parameter("hostaddr") : qEnvironmentVariable("PGHOSTADDR");
        const QString mode = defaultSslMode(host, hostaddr);
        if (!mode.isEmpty())
            options << QStringLiteral("sslmode=") + quotedOption(mode);
    }
    m_db.setConnectOptions(options.join(u';'));
    if (!m_db.open()) {
        const QSqlError e = m_db.lastError();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        fail(QStringLiteral("cannot open the database"), serverText(e), causeOf(e.nativeErrorCode()));
    }
    m_open = true;
    // The driver's connection, for the statements that go past it (runDirect).
    const QVariant handle = m_db.driver()->handle();
    // (The driver registers the type under the name of the struct that PGconn names.)
    if (handle.isValid()
        && (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
        m_pg = *static_cast<PGconn *const *>(handle.constData());
    try {
        // A lock another connection holds is waited for as long as a file's lock is.
        plain(QStringLiteral("SET lock_timeout = %1").arg(qMax(1, workspace.busyTimeoutMs)));
        plain(QStringLiteral("SET datestyle = 'ISO, YMD'"));
        if (create) {
            Fetched f;
            fetch(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = 'public'"), {}, false,
                  f, QStringLiteral("cannot read the database"));
            if (f.rows.empty() || f.rows[0].values[0].toLongLong() != 0)
                fail(QStringLiteral("the database already holds tables; a new database must be empty"));
        }
        ensureAggregates();
        if (readOnly)
            plain(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    } catch (const DbError &) {
        close();
        throw;
    }
}

}  // namespace

std::unique_ptr<Engine> openPostgres(const Workspace &workspace, const QString &url, bool readOnly, bool create)
{
    auto e = std::make_unique<PgEngine>();
    e->connect(workspace, url, readOnly, create);
    return e;
}

}  // namespace qvn::db
