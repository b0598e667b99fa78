// qvn-admin migrate-inhouse: the maker's move of an in-house database from a SQLite file
// on the share to the PostgreSQL server the staff machines then share.
#include "migratecommand.h"

#include "cli.h"
#include "authoring/tablecopy.h"
#include "collect/infodb.h"
#include "platform/db/databaseurl.h"
#include "platform/db/database.h"
#include "lists/listdb.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

using namespace qvn;
using namespace qvn::admin;

namespace {

// The digests of the tables on one side, each over the columns of the source's table.
QList<TableDigest> digests(Database &db, const QStringList &tables, const QList<QStringList> &columns)
{
    // Digests each table over the column list at the same index, so tables and columns must have
    // the same length and order. Source and copy are both digested over the source's columns, so
    // both sides hash the same columns in the same order.
    QList<TableDigest> out;
    for (qsizetype i = 0; i < tables.size(); ++i)
        out << DigestTable(db, tables[i], columns[i]);
    return out;
}

}  // namespace

// Copies the tables, then proves the copy. Exit status is 2 for a refused command line. It is 1
// when the source is not a SQLite file, the target file exists, a database step raises DbError,
// the destination holds a different number of tables, or a table's row count or digest differs. It
// is 0 only after every check passes.
int cmdMigrateInhouse(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Copies an in-house database kept in a SQLite file (更新情報.MDB, Master.accdb) into\n"
        "PostgreSQL: every table with its columns, rows and indexes, in one transaction. DST\n"
        "is an empty database, postgresql://[user@]host[:port]/dbname (the password comes from\n"
        "~/.pgpass, PGPASSFILE or PGPASSWORD), or a new SQLite file. Then reads both sides\n"
        "again and prints, per table, the row count and a SHA-256 of the rows (each row's\n"
        "values in a canonical text, the rows sorted); exits with 1 when a table differs.\n"
        "Point qvn.conf's [inhouse] update_info_db or master_db at DST afterwards."));
    p.addPositionalArgument(QStringLiteral("SRC"), QStringLiteral("The SQLite database file."));
    p.addPositionalArgument(QStringLiteral("DST"), QStringLiteral("The PostgreSQL URL (or a new file)."));
    if (!parseCommand(p, args, 2))
        return 2;
    const QString source = p.positionalArguments().at(0);
    const QString target = p.positionalArguments().at(1);
    // The source must be a path to an existing regular file; a URL or a folder is refused before
    // any database is opened.
    if (isDatabaseUrl(source) || !QFileInfo(source).isFile()) {
        err(QStringLiteral("qvn-admin: %1: not a database file\n").arg(shownDatabaseTarget(source)));
        return 1;
    }
    // A file target must not exist yet. A URL target is not checked here and relies on
    // Database::create refusing a database that already holds tables.
    if (!isDatabaseUrl(target) && QFileInfo::exists(target)) {
        err(QStringLiteral("qvn-admin: %1: the file already exists\n").arg(target));
        return 1;
    }

    QStringList tables;
    QList<QStringList> columns;
    try {
        auto src = Database::open(Workspace{}, source, false, true, ListConnectString());
        // Only SQLite sources are copied, since the table copy and the column listing come from
        // CopySqliteTables and SqliteColumns.
        if (src->engine() != DbEngine::SQLite) {
            err(QStringLiteral("qvn-admin: %1: not a SQLite database file\n").arg(source));
            return 1;
        }
        // created turns true only after Database::create succeeds, so a failed create never
        // deletes a file this run did not make. After a failed copy, a new SQLite file is removed,
        // while a URL target is not touched here.
        bool created = false;
        try {
            // Raises DbError when the database already holds tables: nothing is mixed in.
            auto dst = Database::create(Workspace{}, target, ListConnectString());
            created = true;
            tables = CopySqliteTables(*src, *dst, RowKeyIndexTexts());
            dst->close();
        } catch (const DbError &) {
            if (created && !isDatabaseUrl(target))
                QFile::remove(target);
            throw;
        }
        // Column names are read from the source after the copy, one list for each copied table, in
        // the order CopySqliteTables returned.
        for (const QString &table : tables) {
            QStringList names;
            for (const ColumnDecl &c : SqliteColumns(*src, table))
                names << c.name;
            columns << names;
        }
        out(QStringLiteral("copied %1 tables from %2\n").arg(tables.size()).arg(source));

        // The proof, from a connection of its own to the destination: what another
        // machine will read there.
        const QList<TableDigest> before = digests(*src, tables, columns);
        src->close();
        auto dst = Database::open(Workspace{}, target, false, true, ListConnectString());
        const QList<TableDigest> after = digests(*dst, tables, columns);
        // The destination's table count is checked after the per-table lines are printed. A table
        // there that the source lacked fails the run even when every digest matches.
        const QStringList there = UserTables(*dst);
        dst->close();

        int differing = 0;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            // A table counts as the same only when both its row count and its SHA-256 agree.
            const bool same = before[i].rows == after[i].rows && before[i].sha256 == after[i].sha256;
            differing += same ? 0 : 1;
            out(QStringLiteral("%1  source rows=%2 sha256=%3  copy rows=%4 sha256=%5  %6\n")
                    .arg(tables[i])
                    .arg(before[i].rows)
                    .arg(QString::fromLatin1(before[i].sha256))
                    .arg(after[i].rows)
                    .arg(QString::fromLatin1(after[i].sha256), same ? QStringLiteral("same") : QStringLiteral("DIFFERENT")));
        }
        if (there.size() != tables.size()) {
            err(QStringLiteral("qvn-admin: %1 holds %2 tables, the source %3\n").arg(shownDatabaseTarget(target)).arg(there.size()).arg(tables.size()));
            return 1;
        }
        if (differing) {
            err(QStringLiteral("qvn-admin: %1 of %2 tables differ after the copy\n").arg(differing).arg(tables.size()));
            return 1;
        }
        out(QStringLiteral("verified: %1 tables, every row count and digest the same\n").arg(tables.size()));
        return 0;
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}
