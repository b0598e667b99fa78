/*
 * Keeps the column lists of a list database and of the update-information database as
 * function-local statics, each built on its first call and then returned by reference. The derived
 * lists (file data columns, collected columns, info columns) are computed from ListFileColumns and
 * ListEventColumns, so a column added to or moved in those two carries through to every table
 * built from them. The file also gives the stored event names and their query, the workgroup file
 * path, the workspace and the connect string.
 */
#include "lists/listschema.h"

namespace qvn {

namespace {

// The columns of `columns` but those in `left`, in their order.
QStringList without(const QStringList &columns, const QStringList &left)
{
    // Keeps the order of `columns`; each column is looked up in `left` one by one, which is fine
    // for lists of a few names.
    QStringList kept;
    for (const QString &c : columns) {
        if (!left.contains(c))
            kept << c;
    }
    return kept;
}

}  // namespace

const QStringList &ListFileColumns()
{
    static const QStringList columns = {
        QStringLiteral("L000"), QStringLiteral("M010"), QStringLiteral("M011"), QStringLiteral("M012"),
        QStringLiteral("M013"), QStringLiteral("M014"), QStringLiteral("D000"), QStringLiteral("D001"),
        QStringLiteral("D002"), QStringLiteral("L001"), QStringLiteral("L002"), QStringLiteral("I000"),
        QStringLiteral("I001"), QStringLiteral("M900")};
    return columns;
}

const QStringList &ListFileDataColumns()
{
    // Thirteen columns, M010 through M900; merges use it because they number rows afresh in L000.
    static const QStringList columns = without(ListFileColumns(), {QStringLiteral("L000")});
    return columns;
}

const QStringList &ListEventColumns()
{
    static const QStringList columns = {QStringLiteral("A000"), QStringLiteral("D000"), QStringLiteral("L000"),
                                        QStringLiteral("M900")};
    return columns;
}

QString ListEventName(ListEvent event)
{
    switch (event) {
    case ListEvent::CheckStart: return QStringLiteral("チェック開始");
    case ListEvent::Speed: return QStringLiteral("速度");
    case ListEvent::CheckEnd: return QStringLiteral("チェック終了");
    case ListEvent::DownloadStart: return QStringLiteral("ダウンロード開始");
    case ListEvent::DownloadEnd: return QStringLiteral("ダウンロード終了");
    }
    // Reached only for a value outside the enum; the name is then empty, and ListEventQuery would
    // select rows whose A000 is ''.
    return {};
}

QString ListEventQuery(ListEvent event)
{
    // The stored names hold no quote, so they are put into the literal without escaping.
    return QStringLiteral("SELECT * FROM T001 WHERE A000='") + ListEventName(event) + QStringLiteral("'");
}

const QStringList &CollectedFileColumns()
{
    // 14 columns minus L000, M013 and M014 leave 11: M010 to M012, D000 to D002, L001, L002, I000,
    // I001, M900.
    static const QStringList columns =
        without(ListFileColumns(), {QStringLiteral("L000"), QStringLiteral("M013"), QStringLiteral("M014")});
    return columns;
}

const QStringList &InfoFileColumns()
{
    // Three key columns plus the 11 collected ones give 14. CreateCollectionTables indexes L010,
    // A014 and A013.
    static const QStringList columns =
        QStringList{QStringLiteral("L010"), QStringLiteral("A013"), QStringLiteral("A014")} + CollectedFileColumns();
    return columns;
}

const QStringList &InfoEventColumns()
{
    static const QStringList columns = QStringList{QStringLiteral("L010")} + ListEventColumns();
    return columns;
}

QString WorkgroupFileName()
{
    return QStringLiteral("qvsys.mdw");
}

QString WorkgroupFile(const QString &programFolder)
{
    return programFolder + u'/' + WorkgroupFileName();
}

Workspace DatabaseWorkspace(const QString &workgroupFile)
{
    return Workspace{QStringLiteral("USER"), QStringLiteral("QVﾕｰｻﾞｰ"), QStringLiteral("RZ5174"), workgroupFile, true};
}

QString ListConnectString()
{
    return QStringLiteral(";PWD=") + QStringLiteral("PLMRUN4172") + QStringLiteral(";");
}

}  // namespace qvn
