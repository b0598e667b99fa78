#pragma once
#include <QString>
#include <QVariant>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

namespace qvn {

// The SQLite handle behind a Qt SQLite connection; null for any other driver.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

// Provides Jet's First(x) and Last(x) aggregates on a connection: the value of x in
// the first (last) row of each group, NULL included.
void registerJetAggregates(sqlite3 *handle);

// A prepared statement on a connection's SQLite handle. The recordset layer reads rows
// and writes through these directly: Qt's per-value and per-execution overhead would
// otherwise cost more than SQLite itself on a pass over a large list.
class SqliteStatement
{
public:
    explicit SqliteStatement(sqlite3_stmt *st) : m_st(st) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    sqlite3_stmt *get() const { return m_st; }

    // Binds a value (1-based index, as SQLite counts): null, integer (bool as 0/1),
    // floating point, bytes, date and time as "yyyy-MM-dd HH:mm:ss", anything else as text.
    void bind(int index, const QVariant &v);
    // The value of a result column of the current row (0-based): qlonglong, double,
    // QString, QByteArray, or an invalid QVariant for NULL.
    QVariant column(int i) const;
    int columnCount() const;
    QString columnName(int i) const;
    int parameterCount() const;

private:
    void bindText(int index, const QString &t);
    sqlite3_stmt *m_st;
};

}  // namespace qvn
