/*
 * Copies the user tables of a SQLite database into another database and gives an order-independent
 * digest of a table's contents. UserTables and SqliteColumns read the catalog, and DigestTable
 * writes each row as canonical text and hashes the sorted rows. CopySqliteTables checks every
 * declared column type and prepares the index statements before opening one destination
 * transaction. Inside that transaction it creates each table from its column names and types,
 * copies the rows in batched multi-row inserts, and creates the indexes last. An index is rebuilt
 * from its name and columns when that is possible. Otherwise its original SQL must match one of
 * the caller's own index texts, compared after whitespace simplification.
 */
#include "authoring/tablecopy.h"

#include "platform/db/database.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace qvn {

namespace {

// A column's declared type as the source file gives it, when it reads as a type name.
QString checkedType(const QString &table, const ColumnDecl &c)
{
    // Accepts a name of letters, digits, "_" and spaces with an optional "(n)" or "(n, m)", so
    // "VARCHAR(255)" and "NUMERIC(10, 2)" pass while "TEXT DEFAULT 'x'" fails.
    static const QRegularExpression typeName(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_ ]*(\\(\\s*[0-9]+\\s*(,\\s*[0-9]+\\s*)?\\))?$"));
    // An empty type is allowed; the column is then created without a declared type.
    if (!c.type.isEmpty() && !typeName.match(c.type).hasMatch())
        throw DbError(QStringLiteral("the column %1 of %2 declares a type that is not a type name: %3")
                          .arg(c.name, table, c.type));
    return c.type;
}

// The CREATE INDEX statements for the source's indexes, made from their names and
// columns, or (expressions, a WHERE clause) one of the program's own texts.
QStringList indexStatements(Database &source, const QStringList &ownIndexTexts)
{
    QStringList statements;
    // Indexes that SQLite makes for constraints have NULL sql and are not selected.
    auto indexes = source.openRecordset(QStringLiteral(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"));
    for (; !indexes->eof(); indexes->moveNext()) {
        const QString name = indexes->field(QStringLiteral("name")).toString();
        const QString table = indexes->field(QStringLiteral("tbl_name")).toString();
        const QString sql = indexes->field(QStringLiteral("sql")).toString();
        bool unique = false, partial = false;
        // The index list covers all indexes of the table, so the loop picks out the row whose name
        // matches to learn unique and partial.
        auto list = source.openRecordset(QStringLiteral("SELECT name, \"unique\" AS u, partial FROM pragma_index_list(?)"),
                                         {table});
        for (; !list->eof(); list->moveNext()) {
            if (list->field(QStringLiteral("name")).toString() == name) {
                unique = list->field(QStringLiteral("u")).toInt() != 0;
                partial = list->field(QStringLiteral("partial")).toInt() != 0;
            }
        }
        QStringList columns;
        bool expression = false;
        // Only key columns (key = 1) are taken, in seqno order; a negative cid marks a key that is
        // not a plain table column.
        auto info = source.openRecordset(
            QStringLiteral("SELECT cid, name, \"desc\" AS d FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno"), {name});
        for (; !info->eof(); info->moveNext()) {
            if (info->field(QStringLiteral("cid")).toInt() < 0) {
                expression = true;
                break;
            }
            columns << SqlIdentifier(info->field(QStringLiteral("name")).toString())
                           + (info->field(QStringLiteral("d")).toInt() ? QStringLiteral(" DESC") : QString());
        }
        // An index that cannot be rebuilt from plain columns is copied only when its simplified
        // SQL is one of the program's own texts.
        if (expression || partial || columns.isEmpty()) {
            if (!ownIndexTexts.contains(sql.simplified()))
                throw DbError(QStringLiteral("the index %1 of %2 is not one this program makes; it is not copied: %3")
                                  .arg(name, table, sql));
            statements << sql.simplified();
            continue;
        }
        // A unique index ix on t over a, b DESC becomes CREATE UNIQUE INDEX ix ON t (a, b DESC),
        // with identifiers as SqlIdentifier writes them.
        statements << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                          .arg(unique ? QStringLiteral("UNIQUE ") : QString(), SqlIdentifier(name), SqlIdentifier(table),
                               columns.join(QStringLiteral(", ")));
    }
    return statements;
}

// One value as the digest writes it.
QString canonical(const QVariant &v)
{
    // Null is written as \N, which cannot clash with text values because those always start with a
    // quote.
    if (!v.isValid() || v.isNull())
        return QStringLiteral("\\N");
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return dbDateText(v.toDateTime());
    case QMetaType::QDate:
        return dbDateText(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(v.toLongLong());
    case QMetaType::ULongLong:
        return QString::number(v.toULongLong());
    case QMetaType::Bool:
        // Booleans are written as -1 and 0.
        return v.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float: {
        // A whole number held as a floating value reads as the whole number.
        const double d = v.toDouble();
        // So 3.0 is written as "3", matching the integer 3, while 2.5 is written with 17
        // significant digits.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QMetaType::QByteArray:
        // Bytes are written as "x" plus lower-case hex: the bytes 01 AB become "x01ab".
        return u'x' + QString::fromLatin1(v.toByteArray().toHex());
    default: {
        QString s = v.toString();
        // Backslash is escaped first so the escapes added after it are not doubled; a tab becomes
        // \t, which keeps tabs free to separate values.
        s.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'\t', QStringLiteral("\\t"))
            .replace(u'\n', QStringLiteral("\\n"))
            .replace(u'\r', QStringLiteral("\\r"));
        // The leading quote keeps the text "3" distinct from the integer 3.
        return u'\'' + s;
    }
    }
}

bool isSqlite(Database &db)
{
    return db.engine() == DbEngine::SQLite;
}

}  // namespace

QStringList UserTables(Database &db)
{
    QStringList tables;
    // SQLite lists its catalog and leaves out the internal sqlite_ tables; the escape is needed
    // because "_" is a LIKE wildcard. Other engines read base tables of the current schema.
    auto rs = isSqlite(db)
                  ? db.openRecordset(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                                    "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))
                  : db.openRecordset(QStringLiteral("SELECT DISTINCT table_name AS name FROM information_schema.tables WHERE "
                                                    "table_schema = current_schema() AND table_type = 'BASE TABLE' "
                                                    "ORDER BY table_name"));
    for (; !rs->eof(); rs->moveNext())
        tables << rs->field(QStringLiteral("name")).toString();
    rs->close();
    return tables;
}

QList<ColumnDecl> SqliteColumns(Database &db, const QString &table)
{
    QList<ColumnDecl> columns;
    // The columns come back in cid order, which is their declaration order.
    auto rs = db.openRecordset(QStringLiteral("SELECT name, type FROM pragma_table_info(?) ORDER BY cid"), {table});
    for (; !rs->eof(); rs->moveNext())
        columns.append({rs->field(QStringLiteral("name")).toString(), rs->field(QStringLiteral("type")).toString()});
    rs->close();
    return columns;
}

TableDigest DigestTable(Database &db, const QString &table, const QStringList &columns)
{
    // Only the named columns are read, in the given order, so the digest depends on that order.
    auto rs = db.openRecordset(QStringLiteral("SELECT %1 FROM %2").arg(SqlIdentifiers(columns), SqlIdentifier(table)));
    std::vector<QString> rows;
    for (; !rs->eof(); rs->moveNext()) {
        QString text;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i)
                text += u'\t';
            text += canonical(rs->field(columns[i]));
        }
        rows.push_back(std::move(text));
    }
    rs->close();
    // Sorting the row texts makes the hash independent of the order rows are read in.
    std::sort(rows.begin(), rows.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &r : rows) {
        hash.addData(r.toUtf8());
        // Values are separated by tabs and each row ends with a newline before hashing.
        hash.addData(QByteArrayView("\n"));
    }
    // Returns the table name, the row count and the lower-case hex SHA-256.
    return {table, qint64(rows.size()), hash.result().toHex()};
}

QStringList CopySqliteTables(Database &source, Database &destination, const QStringList &ownIndexTexts)
{
    const QStringList tables = UserTables(source);
    // Own texts are simplified once so they compare with sql.simplified() regardless of
    // whitespace.
    QStringList simplifiedOwn;
    for (const QString &text : ownIndexTexts)
        simplifiedOwn << text.simplified();
    // Index statements are prepared before the transaction, so a refused index stops the copy
    // before anything is written.
    const QStringList indexes = indexStatements(source, simplifiedOwn);

    // Tables, rows and indexes are all written under this one transaction and committed together
    // at the end.
    Transaction t(destination);
    for (const QString &table : tables) {
        const QList<ColumnDecl> columns = SqliteColumns(source, table);
        QStringList defs, names;
        for (const ColumnDecl &c : columns) {
            const QString type = checkedType(table, c);
            defs << (type.isEmpty() ? SqlIdentifier(c.name) : SqlIdentifier(c.name) + u' ' + type);
            names << SqlIdentifier(c.name);
        }
        // Only column names and declared types are copied; no constraints or defaults are carried
        // over.
        destination.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(SqlIdentifier(table), defs.join(QStringLiteral(", "))));

        // Many rows a statement; the number of bound values stays far below every
        // engine's limit.
        const qsizetype perStatement = std::max<qsizetype>(1, 4000 / std::max<qsizetype>(1, columns.size()));
        const QString oneRow = u'(' + QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + u')';
        const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(SqlIdentifier(table), names.join(QStringLiteral(", ")));
        auto rs = source.openRecordset(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), SqlIdentifier(table)));
        QVariantList binds;
        qsizetype pending = 0;
        // Sends the pending rows as one INSERT with one VALUES group per row, then resets the
        // buffer.
        auto flush = [&] {
            if (pending == 0)
                return;
            destination.execute(insert + QStringList(pending, oneRow).join(QStringLiteral(", ")), binds);
            binds.clear();
            pending = 0;
        };
        for (; !rs->eof(); rs->moveNext()) {
            for (const ColumnDecl &c : columns)
                binds << rs->field(c.name);
            // A full batch is flushed at once; the flush after the loop sends any remainder.
            if (++pending == perStatement)
                flush();
        }
        flush();
        rs->close();
    }
    // Indexes are created after all rows are in, so inserts do not have to maintain them.
    for (const QString &index : indexes)
        destination.execute(index);
    t.commit();
    // The returned names are the copied tables in the order UserTables listed them.
    return tables;
}

}  // namespace qvn
