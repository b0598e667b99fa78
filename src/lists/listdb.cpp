#include "lists/listdb.h"

#include "base/columnletter.h"

#include <QCryptographicHash>
#include <QStringList>

namespace qvn {

std::unique_ptr<Database> OpenListDatabase(const Workspace &workspace, const QString &path)
{
    return Database::open(workspace, path, false, false, ListConnectString());
}

std::unique_ptr<Database> OpenReceivedList(const Workspace &workspace, const QString &path, const qint16 *cancel)
{
    auto db = Database::openReceived(workspace, path, ListConnectString(),
                                     ReceivedFileRules{{QStringLiteral("T000"), QStringLiteral("T001")}});
    db->setCancelFlag(cancel);
    return db;
}

namespace {

QString declaredType(const QString &column)
{
    const ColumnLetter kind = ColumnLetterKind(column);
    if (kind == ColumnLetter::Int32 || kind == ColumnLetter::Int16)
        return QStringLiteral("INTEGER");
    return QStringLiteral("TEXT");  // M, A and D (dates are "yyyy-MM-dd HH:mm:ss")
}

void createTable(Database &db, const QString &table, const QStringList &columns)
{
    QStringList defs;
    for (const QString &c : columns)
        defs << QStringLiteral("\"%1\" %2").arg(c, declaredType(c));
    db.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(SqlIdentifier(table), defs.join(QStringLiteral(", "))));
}

}  // namespace

void CreateListTables(Database &db)
{
    Transaction t(db);
    createTable(db, QStringLiteral("T000"), ListFileColumns());
    createTable(db, QStringLiteral("T001"), ListEventColumns());
    t.commit();
}

void CreateCollectionTables(Database &db)
{
    Transaction t(db);
    for (const QString &suffix : {QStringLiteral("_QV"), QStringLiteral("_dload")}) {
        const QString files = QStringLiteral("T000") + suffix;
        const QString events = QStringLiteral("T001") + suffix;
        createTable(db, files, InfoFileColumns());
        createTable(db, events, InfoEventColumns());
        // The collection looks rows up by these keys once per collected row.
        db.execute(QStringLiteral("CREATE INDEX \"%1_key\" ON \"%1\" (L010, A014, A013)").arg(files));
        db.execute(QStringLiteral("CREATE INDEX \"%1_key\" ON \"%1\" (L010, A000)").arg(events));
    }
    t.commit();
}

std::optional<QString> CdConfigTableName(const QString &host, const QString &path)
{
    QString h = host;
    h.replace(u'.', u'_');
    h.remove(u'-');
    QString p = path;
    p.replace(u'/', u'_');
    const QString made = h + u'_' + p;
    for (const QChar c : made) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                             || u == u'_' || u == u'-' || u == u'.';
        if (!allowed)
            return std::nullopt;
    }
    // "--" would begin a comment wherever the name was not quoted.
    if (made.contains(QStringLiteral("--")))
        return std::nullopt;
    return QStringLiteral("T_CD構成ファイル_") + made;
}

void CreateCdConfigTable(Database &db, const QString &tableName)
{
    const QString name = SqlIdentifier(tableName);
    // Numbers INTEGER, texts TEXT; the date column is declared DATETIME so that the
    // recordset layer knows it holds a date (its values are the same text form).
    db.execute(QStringLiteral(
                   "CREATE TABLE %1 (\"ＣＤ\" INTEGER, \"サイト区分\" TEXT, \"サイト記号\" TEXT, "
                   "\"リンク元変動パス\" TEXT, \"リンク元変動社内パス\" TEXT, \"リンク元固定パス\" TEXT, "
                   "\"ファイル名\" TEXT, \"サイズ\" INTEGER, \"更新日時\" DATETIME, \"状態\" TEXT)")
                   .arg(name));
    // The publishing run writes each group's status back by its file name (among other
    // columns); without an index every write would read the whole table. The index name
    // is made from the table name, short enough for every engine.
    const QString index = QStringLiteral("cdfile_")
                          + QString::fromLatin1(
                              QCryptographicHash::hash(tableName.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    db.execute(QStringLiteral("CREATE INDEX %1 ON %2 (\"ファイル名\")").arg(SqlIdentifier(index), name));
}

}  // namespace qvn
