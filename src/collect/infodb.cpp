#include "collect/infodb.h"

#include "platform/config/config.h"
#include "platform/db/databaseurl.h"
#include "lists/listdb.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace qvn {

QString FilesTable(ListKind kind)
{
    return kind == ListKind::QV ? QStringLiteral("T000_QV") : QStringLiteral("T000_dload");
}

QString EventsTable(ListKind kind)
{
    return kind == ListKind::QV ? QStringLiteral("T001_QV") : QStringLiteral("T001_dload");
}

namespace {

// The entry of folder whose name is name: the exact name when it exists, else the
// first one equal without regard to case. Empty when there is none.
QString findEntryNoCase(const QString &folder, const QString &name)
{
    const QString exact = folder + u'/' + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &e : entries) {
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return folder + u'/' + e;
    }
    return QString();
}

}  // namespace

UpdateInfoLocation LocateUpdateInfoDatabase(const QvnConfig &config)
{
    if (!config.updateInfoDb.isEmpty()) {
        UpdateInfoLocation where;
        where.path = config.updateInfoDb;
        where.found = isDatabaseUrl(where.path) || QFileInfo(where.path).isFile();
        return where;
    }
    QString server = config.inhouseServer;
    while (server.size() > 1 && (server.endsWith(u'/') || server.endsWith(u'\\')))
        server.chop(1);
    QStringList parts{QString::fromUtf16(kUpdateInfoShare)};
    parts += QString::fromUtf16(kUpdateInfoFile).split(u'\\');

    UpdateInfoLocation where;
    where.path = QDir::toNativeSeparators(server + u'/' + parts.join(u'/'));
    if (server.isEmpty() || !QFileInfo(server).isDir())
        return where;
    QString at = server;
    for (const QString &part : parts) {
        at = findEntryNoCase(at, part);
        if (at.isEmpty())
            return where;
    }
    if (!QFileInfo(at).isFile())
        return where;
    where.path = at;
    where.found = true;
    return where;
}

namespace {

QStringList keyParts(const QString &table)
{
    return table.startsWith(QStringLiteral("T000")) ? QStringList{QStringLiteral("A014"), QStringLiteral("A013")}
                                                      : QStringList{QStringLiteral("A000")};
}

// The definition of an index as the engine keeps it; empty when there is none.
QString indexDefinition(Database &db, const QString &name)
{
    auto rs = db.engine() == DbEngine::SQLite
                  ? db.openRecordset(QStringLiteral("SELECT sql AS def FROM sqlite_master WHERE type = 'index' AND "
                                                    "lower(name) = lower(?)"),
                                     {name})
                  : db.openRecordset(QStringLiteral("SELECT max(indexdef) AS def FROM pg_indexes WHERE schemaname = "
                                                    "current_schema() AND lower(indexname) = lower(?)"),
                                     {name});
    // (An aggregate, so that the server's catalogue view is read as a query, not as a
    // table whose rows could be written back.)
    return rs->eof() ? QString() : rs->field(QStringLiteral("def")).toString();
}

// Whether the index is the unique row key made below (and not a plain index, or a unique
// one of other columns that the collection's upserts could not name).
bool isUniqueRowKey(const QString &definition)
{
    const QString d = definition.simplified().toUpper();
    return d.startsWith(QStringLiteral("CREATE UNIQUE INDEX")) && d.contains(QStringLiteral("IS NULL"));
}

bool repeatsAKey(Database &db, const QString &table)
{
    const QString key = QStringLiteral("L010, ") + keyParts(table).join(QStringLiteral(", "));
    // GROUP BY puts NULLs together and apart from the empty text, as the row key does.
    auto rs = db.openRecordset(QStringLiteral("SELECT count(*) AS n FROM %1 GROUP BY %2 HAVING count(*) > 1")
                                   .arg(table, key));
    return !rs->eof();
}

}  // namespace

QString RowKeyColumns(const QString &table)
{
    QStringList parts{QStringLiteral("L010")};
    for (const QString &c : keyParts(table))
        parts << QStringLiteral("coalesce(%1, '')").arg(c) << QStringLiteral("(%1 IS NULL)").arg(c);
    return parts.join(QStringLiteral(", "));
}

QString RowKeyIndexText(const QString &table)
{
    return QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)").arg(table + QStringLiteral("_key"), table, RowKeyColumns(table));
}

QStringList RowKeyIndexTexts()
{
    QStringList texts;
    for (const ListKind kind : {ListKind::QV, ListKind::Dload}) {
        for (const QString &table : {FilesTable(kind), EventsTable(kind)})
            texts << RowKeyIndexText(table);
    }
    return texts;
}

std::unique_ptr<Database> CreateUpdateInfoDatabase(const Workspace &workspace, const QString &target)
{
    auto db = Database::create(workspace, target, ListConnectString());
    CreateCollectionTables(*db);
    EnsureUpdateInfoIndexes(*db);
    return db;
}

UpdateInfoKeys EnsureUpdateInfoIndexes(Database &db)
{
    // The same index names as the table creation of the maker's tools, so that a
    // database made there gets no second copy of them. One write transaction, also when
    // nothing is to be done: it shows at once whether another process holds the file.
    UpdateInfoKeys keys;
    Transaction t(db);
    for (const ListKind kind : {ListKind::QV, ListKind::Dload}) {
        for (const QString &table : {FilesTable(kind), EventsTable(kind)}) {
            const QString index = table + QStringLiteral("_key");
            const QString definition = indexDefinition(db, index);
            if (isUniqueRowKey(definition))
                continue;
            if (repeatsAKey(db, table)) {
                if (definition.isEmpty())
                    db.execute(QStringLiteral("CREATE INDEX %1 ON %2 (L010, %3)")
                                   .arg(index, table, keyParts(table).join(QStringLiteral(", "))));
                keys.duplicated << table;
            } else {
                if (!definition.isEmpty())
                    db.execute(QStringLiteral("DROP INDEX %1").arg(index));
                db.execute(RowKeyIndexText(table));
            }
        }
    }
    t.commit();
    return keys;
}

}  // namespace qvn
