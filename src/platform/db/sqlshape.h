#pragma once
#include <QString>

#include <optional>

// The shape of the SQL texts the runs hand the database layer: which of them name one
// table whose rows can be written back, and how a text written for the embedded engine
// is put into the form the PostgreSQL server reads.
namespace qvn::db {

// A name between double quotes, with inner quotes doubled.
QString quoteIdent(const QString &name);
// The name inside [..], ".." or `..`; other text as it is.
QString unquoteIdent(QString name);

// A query over one table whose rows can be written back: SELECT columns FROM table
// [alias] [WHERE ...] [ORDER BY ...] [;] with no grouping, join or computed column.
struct SingleTable
{
    QString table;      // the table's name, unquoted
    QString qualifier;  // alias or table name as written, to name the row id
    qsizetype selectListStart = 0;
};
std::optional<SingleTable> singleTable(const QString &sql);

// True for a source that is a bare table name rather than an SQL text.
bool isTableName(const QString &source);

// True for a text that changes the schema (CREATE, ALTER, DROP): prepared statements and
// what is known about tables are stale after it.
bool changesSchema(const QString &sql);

// The name the row identity column rides under in a recordset's query.
inline const QString kRowIdColumn = QStringLiteral("qvn_rowid__");

// A text written for the embedded engine, in the form PostgreSQL reads, or why it cannot be.
struct PgText
{
    QString sql;
    QString error;    // empty when sql is usable
    int params = 0;   // the "?" marks in it
    QString numbered; // sql with the marks numbered "$1", "$2", ... as the client library takes them
};

// Rewrites one statement for PostgreSQL, leaving string literals untouched:
// - identifiers in double quotes or [brackets] are folded to lower case (ASCII letters only)
//   as the server folds unquoted ones, so that a table created as "T000" is the table T000
//   that other texts name without quotes;
// - "IS ?" and "IS NOT ?" become "IS NOT DISTINCT FROM ?" and "IS DISTINCT FROM ?";
// - in CREATE TABLE, the column types the embedded engine and the list tools write
//   (TEXT(255), LONG, SHORT, DATETIME, no type at all ...) become the server's types:
//   whole numbers bigint, texts text, dates timestamp (so is a column named D and three
//   digits), other numbers double precision;
// - a grouped SELECT without ORDER BY is ordered by its grouping columns, the order in
//   which the embedded engine returns groups;
// - a second statement after the first is refused, as it is on the embedded engine;
// - a name longer than kPgMaxNameBytes is refused (the server would cut it silently).
PgText forPostgres(const QString &sql);

// The longest name, in UTF-8 bytes, the server keeps whole.
inline constexpr int kPgMaxNameBytes = 63;

// A name as PostgreSQL keeps it when it is written without quotes: ASCII letters in lower
// case, every other character as it is (full-width letters are not folded).
QString pgName(const QString &name);

// The PostgreSQL type for a column declared with `declared` in a CREATE TABLE text.
QString pgColumnType(const QString &column, const QString &declared);

}  // namespace qvn::db
