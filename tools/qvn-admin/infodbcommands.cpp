/*
 * Implements two qvn-admin commands on the update-information database. create-info-db makes a new
 * one, either as a file or at a database URL. show-info prints, for one program number, the event
 * rows and file rows of the QV lists and of the dload lists. show-info reads through printRows,
 * which runs one query per table and lays the result out as space-padded columns, using shown to
 * turn each field into text. Both commands return 0 on success, 1 when the database fails and 2
 * for bad arguments.
 */
#include "infodbcommands.h"

#include "cli.h"
#include "collect/infodb.h"
#include "platform/db/databaseurl.h"
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "lists/listschema.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace qvn;
using namespace qvn::admin;

namespace {

QString shown(const QVariant &v)
{
    // Null and invalid values print as empty cells, and date-times use dbDateText's format rather
    // than QVariant's own text.
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.typeId() == QMetaType::QDateTime)
        return dbDateText(v.toDateTime());
    return v.toString();
}

// One table's rows of a program number, as aligned columns under a title line.
void printRows(Database &db, const QString &table, const QStringList &columns, const QString &order,
               qint32 programNo)
{
    QList<QStringList> rows;
    // The table name and the order are pasted into the SQL text from this file's own constants.
    // The program number is bound as the parameter for L010.
    auto rs = db.openRecordset(QStringLiteral("SELECT * FROM %1 WHERE L010 = ? ORDER BY %2").arg(table, order),
                               {programNo});
    for (; !rs->eof(); rs->moveNext()) {
        QStringList r;
        for (const QString &c : columns)
            r << shown(rs->field(c));
        rows << r;
    }
    QList<qsizetype> width;
    // Each column is as wide as its header or its widest cell. For example, the header A013 (4
    // characters) with the cells "x.txt" (5) and "ab" (2) gives a width of 5.
    for (const QString &c : columns)
        width << c.size();
    for (const auto &r : rows)
        for (qsizetype i = 0; i < r.size(); ++i)
            width[i] = std::max(width[i], r[i].size());
    auto line = [&](const QStringList &cells) {
        QString s;
        for (qsizetype i = 0; i < cells.size(); ++i)
            s += (i ? QStringLiteral("  ") : QString()) + cells[i].leftJustified(i + 1 < cells.size() ? width[i] : 0);
        out(s + u'\n');
    };
    // The title counts the rows that were read, so an empty table still prints its title and its
    // header line.
    out(QStringLiteral("%1 (%2 rows)\n").arg(table).arg(rows.size()));
    line(columns);
    for (const auto &r : rows)
        line(r);
}

}  // namespace

int cmdCreateInfoDb(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Creates the in-house update-information database that \"qvn 3\" fills (on the in-house\n"
        "share JX as サポート課/更新情報.MDB): the tables T000_QV, T001_QV, T000_dload and\n"
        "T001_dload with their unique row-key indexes. Missing folders along PATH are created;\n"
        "an existing file is never replaced. PATH may also be an empty PostgreSQL database,\n"
        "postgresql://[user@]host[:port]/dbname (the password comes from ~/.pgpass, PGPASSFILE\n"
        "or PGPASSWORD); one that holds tables is refused."));
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The database file (or URL) to create."));
    if (!parseCommand(p, args, 1))
        return 2;
    const QString path = p.positionalArguments().at(0);
    // A URL skips the existence and folder checks below, and creating the database is left
    // entirely to CreateUpdateInfoDatabase.
    if (isDatabaseUrl(path)) {
        try {
            // The returned database is closed at once, because only its creation matters here.
            CreateUpdateInfoDatabase(Workspace{}, path)->close();
        } catch (const DbError &e) {
            err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
            return 1;
        }
        // The target is printed as shownDatabaseTarget renders it, rather than as the raw URL.
        out(QStringLiteral("%1: T000_QV, T001_QV, T000_dload, T001_dload\n").arg(shownDatabaseTarget(path)));
        return 0;
    }
    if (QFileInfo::exists(path)) {
        err(QStringLiteral("qvn-admin: %1: the file already exists\n").arg(path));
        return 1;
    }
    // absolutePath turns a bare name such as info.mdb into the current folder, which mkpath then
    // finds already present.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        err(QStringLiteral("qvn-admin: %1: cannot create the folder\n").arg(folder));
        return 1;
    }
    try {
        CreateUpdateInfoDatabase(Workspace{}, path)->close();
    } catch (const DbError &e) {
        // A file left by the failed creation would be taken for a database later.
        QFile::remove(path);
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
    out(QStringLiteral("%1: T000_QV, T001_QV, T000_dload, T001_dload\n").arg(path));
    return 0;
}

int cmdShowInfo(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Shows what the update-information database holds for one program number: the event\n"
        "rows (T001_QV, T001_dload) and the file rows (T000_QV, T000_dload), the rows of the\n"
        "QV lists apart from those of the dload lists."));
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The update-information database (file or URL)."));
    p.addPositionalArgument(QStringLiteral("PROGRAM_NO"), QStringLiteral("The customer's program number, e.g. 123."));
    if (!parseCommand(p, args, 2))
        return 2;
    bool ok = false;
    // toInt rejects text that is not a number and values outside the int range; a bad number is a
    // usage error, with status 2.
    const qint32 programNo = p.positionalArguments().at(1).toInt(&ok);
    if (!ok) {
        err(QStringLiteral("qvn-admin: \"%1\" is not a program number\n").arg(p.positionalArguments().at(1)));
        return 2;
    }
    const QStringList &events = ListEventColumns();
    // A file row: its folder and name, then what the collection copied but the scrambled
    // connection text.
    QStringList files = QStringList{QStringLiteral("A014"), QStringLiteral("A013")} + CollectedFileColumns();
    // removeOne drops only the first M010 in the list.
    files.removeOne(QStringLiteral("M010"));
    try {
        auto db = Database::open(Workspace{}, p.positionalArguments().at(0), false, true, ListConnectString());
        out(QStringLiteral("program %1\n\n").arg(programNo));
        bool first = true;
        // QV comes first and dload second, with a blank line between the two kinds and another
        // between each kind's event table and file table.
        for (const ListKind kind : {ListKind::QV, ListKind::Dload}) {
            if (!first)
                out(QStringLiteral("\n"));
            first = false;
            // Event rows are ordered by A000, and file rows by folder and then name (A014, then
            // A013).
            printRows(*db, EventsTable(kind), events, QStringLiteral("A000"), programNo);
            out(QStringLiteral("\n"));
            printRows(*db, FilesTable(kind), files, QStringLiteral("A014, A013"), programNo);
        }
        return 0;
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}
