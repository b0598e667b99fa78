#include "collect/infodb.h"

#include "platform/config.h"
#include "update/listdb.h"

#include <QDir>
#include <QFileInfo>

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

std::unique_ptr<Database> CreateUpdateInfoDatabase(const Workspace &workspace, const QString &path)
{
    auto db = Database::create(workspace, path, ListConnectString());
    CreateCollectionTables(*db);
    EnsureUpdateInfoIndexes(*db);
    return db;
}

void EnsureUpdateInfoIndexes(Database &db)
{
    // The same index names as the table creation of the maker's tools, so that a
    // database made there gets no second copy of them.
    Transaction t(db);
    for (const ListKind kind : {ListKind::QV, ListKind::Dload}) {
        db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_key\" ON \"%1\" (L010, A014, A013)")
                       .arg(FilesTable(kind)));
        db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_key\" ON \"%1\" (L010, A000)")
                       .arg(EventsTable(kind)));
    }
    t.commit();
}

}  // namespace qvn
