#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvn {

class Database;

// Whole in-house databases as the maker moves them between engines (a SQLite file into
// PostgreSQL): their tables, a copy of every table, and a digest of each table's rows
// that comes out the same on either engine for the same rows.

// The user tables of a database, in name order (without the engine's own tables).
QStringList UserTables(Database &db);

// A column as the table declares it.
struct ColumnDecl
{
    QString name;
    QString type;  // the declared type ("INTEGER", "TEXT", "DATETIME"), as written
};

// The rows of a table, counted and hashed: SHA-256 over the canonical text of every row
// (each value by its kind: Null, a whole number in decimal, a date and time as stored
// ("yyyy-MM-dd HH:mm:ss"), a text with "\", tab and line ends escaped), the rows' texts
// sorted, so that neither the engine's row order nor its collation changes the digest.
// columns fixes which columns, and their order.
struct TableDigest
{
    QString table;
    qint64 rows = 0;
    QByteArray sha256;  // hex
};
TableDigest DigestTable(Database &db, const QString &table, const QStringList &columns);

// The columns of a table of a SQLite database, in their order.
QList<ColumnDecl> SqliteColumns(Database &db, const QString &table);

// Copies every user table of a SQLite database (its columns with their declared types,
// its rows, then its indexes) into an empty destination, in one transaction: all tables
// or none. Returns the tables copied. DbError when a table or index cannot be made there
// or a value cannot be read or written.
// No SQL text is taken from the source file: tables, columns and indexes are made anew
// from their names (always quoted) and the columns' declared types, which must read as a
// type name (letters, digits, blanks, an optional "(n)" or "(n, m)"). An index over
// plain columns is made from its columns; an index over expressions or with a WHERE
// clause is copied only when its text equals one of ownIndexTexts (the definitions the
// program itself makes), and then that text is run. Anything else raises DbError.
QStringList CopySqliteTables(Database &source, Database &destination, const QStringList &ownIndexTexts = {});

}  // namespace qvn
