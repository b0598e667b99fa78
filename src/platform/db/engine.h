#pragma once
#include <QHash>
#include <QSet>
#include "platform/db/database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

// The engine interface the database layer's recordsets are written against: one
// implementation over the embedded SQLite engine (files) and one over a PostgreSQL server.
namespace qvn::db {

// A column of a table as the engine's schema gives it.
struct Column
{
    QString name;
    QString declared;  // the declared type, as the engine names it
};

// A row read by a query: its identity (when the query carries one) and its values in the
// engine's stored form (text, qlonglong, double, bytes; dates as "yyyy-MM-dd HH:mm:ss"
// text; NULL as an invalid QVariant).
struct Row
{
    QVariant id;
    QVariantList values;
    bool deleted = false;
};

// The rows of one query and the names of its columns (the identity column not among them).
struct Fetched
{
    QStringList columns;
    std::vector<Row> rows;
};

class Engine
{
public:
    virtual ~Engine() = default;

    virtual DbEngine kind() const = 0;
    // What error messages start with: the file's path, or the server's URL.
    virtual QString name() const = 0;
    virtual bool isOpen() const = 0;
    // Closes the connection, rolling back an open transaction. Harmless when closed.
    virtual void close() = 0;

    // Runs one statement to its end; rows it returns are dropped.
    virtual void execute(const QString &sql, const QVariantList &binds) = 0;
    // See Database::executeQueued. An engine that runs statements in its own process
    // simply runs it.
    virtual void executeQueued(const QString &sql, const QVariantList &binds) { execute(sql, binds); }
    // Runs one query and reads all its rows. With withRowId, the query's first column is
    // the row identity (see rowIdSelect) and becomes Row::id. what: how a failure begins.
    virtual void fetch(const QString &sql, const QVariantList &binds, bool withRowId, Fetched &out,
                       const QString &what) = 0;

    virtual void begin() = 0;
    virtual void commit() = 0;
    // Never throws: it runs where an error is already on its way.
    virtual void rollback() noexcept = 0;

    // The columns of a table (empty for a table that does not exist), read once and kept
    // until the schema changes, and whether the table exists.
    QList<Column> columnsOf(const QString &table);
    virtual bool hasTable(const QString &table) = 0;
    // Forgets prepared statements and what is kept of tables after a change of the schema.
    void schemaChanged();

    // Whether rows of this table can be named for a write: true for a plain table, false
    // for a view or a table of the engine's catalog, whose recordsets are read-only. Only
    // a yes is kept: a table another program creates later is found then.
    bool rowsCanBeNamed(const QString &table);
    // The expression that names a row of the table known in a query as qualifier, put
    // first in the select list of an editable recordset.
    virtual QString rowIdSelect(const QString &qualifier) const = 0;
    // The statements that write one row by its identity (texts built once per set of
    // columns and reused).
    virtual QString insertSql(const QString &table, const QStringList &columns) const = 0;
    virtual QString updateSql(const QString &table, const QStringList &columns) const = 0;
    virtual QString deleteSql(const QString &table) const = 0;
    // Runs an insertSql text; returns the new row's identity. what: how a failure begins.
    virtual QVariant insertRow(const QString &sql, const QVariantList &values, const QString &what) = 0;
    // Runs an updateSql text on the row id; false when no row has that identity (any
    // more). id becomes the row's identity after the write.
    virtual bool updateRow(const QString &sql, const QVariantList &values, QVariant &id, const QString &what) = 0;
    // Runs a deleteSql text; false when no row has that identity.
    virtual bool deleteRow(const QString &sql, const QVariant &id) = 0;

    // See Database::setCancelFlag and Database::statementRunning.
    virtual void setCancelFlag(const qint16 *flag) = 0;
    virtual bool statementRunning() const = 0;

    // Raises DbError "<name>: <what>[: <detail>]".
    [[noreturn]] void fail(const QString &what, const QString &detail = QString(),
                           DbError::Cause cause = DbError::Cause::Other) const;
    void requireOpen() const;
    // Raises DbError when called from inside one of the connection's own statements (see
    // Database::statementRunning), before anything reaches the engine.
    void requireOutsideStatement() const;

protected:
    // The name under which the engine keeps a table (its names compare that way).
    virtual QString tableKey(const QString &table) const = 0;
    // Reads the columns of a table from the engine's catalog.
    virtual QList<Column> readColumns(const QString &table) = 0;
    // Whether the table is a plain table of the database (not a view, not the catalog's).
    virtual bool isPlainTable(const QString &table) = 0;
    // Drops the prepared statements.
    virtual void forgetStatements() = 0;
    // Drops what is kept of tables (on a schema change and when the connection closes).
    void forgetTables();

private:
    QHash<QString, QList<Column>> m_tableColumns;  // by tableKey
    QSet<QString> m_plainTables;                   // rowsCanBeNamed's yes answers, by tableKey
};

// Opens a database file with the embedded engine; rules: a file that came from outside.
std::unique_ptr<Engine> openSqlite(const Workspace &workspace, const QString &path, bool exclusive, bool readOnly,
                                   bool create, const QString &connect, const ReceivedFileRules *rules);

// Connects to a PostgreSQL database; create: the database must hold no tables yet.
// The URL is read by parseDatabaseUrl (databaseurl.h).
std::unique_ptr<Engine> openPostgres(const Workspace &workspace, const QString &url, bool readOnly, bool create);

}  // namespace qvn::db
