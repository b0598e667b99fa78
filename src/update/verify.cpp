#include "update/verify.h"

#include "base/version.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "common/localtarget.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "base/runerror.h"
#include "lists/listdb.h"
#include "lists/sites.h"
#include "lists/updatetexts.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace qvn {
namespace {

// The path of a row's local copy: download folder & M014 & M013. A row whose target the
// installation refuses (outside the folder, a wildcard, one of the program's own files)
// has no local copy here, so its state says it is still to be handled and the
// installation meets and refuses it, instead of a foreign file's size being recorded in
// the list. A leading "\" of M014 only marks the row; its path stays below the folder.
QString localCopy(const QString &folder, const QString &listName, const Recordset &row)
{
    const QString subFolder = row.field(QStringLiteral("M014")).toString();
    const QString name = row.field(QStringLiteral("M013")).toString();
    qsizetype marks = 0;
    while (marks < subFolder.size() && subFolder[marks] == u'\\')
        ++marks;
    if (!IsUsableLocalTarget(subFolder.mid(marks), name, listName))
        return QString();
    return nativePath(folder + subFolder + name);
}

// The reference date of a matching row of the current list: its D000, or its D001 while
// the local copy was not complete (I001 0 or 1) and D001 holds a date.
QDateTime referenceDate(const Recordset &q)
{
    const int progress = q.field(QStringLiteral("I001")).toInt();
    const QDateTime done = q.field(QStringLiteral("D001")).toDateTime();
    if ((progress == 0 || progress == 1) && q.field(QStringLiteral("D001")).isValid() && done.isValid())
        return done;
    return q.field(QStringLiteral("D000")).toDateTime();
}

// L002 is a 32-bit column: a local copy of 2 GiB or more is recorded as the most it
// holds, while sizes are compared as the 64-bit numbers they are.
qint64 columnSize(qint64 size)
{
    return std::min<qint64>(size, std::numeric_limits<qint32>::max());
}

void verifyAgainst(const QString &folder, const QString &listName, Recordset &row, Database &current)
{
    const QString file = localCopy(folder, listName, row);
    if (!FileExists(file)) {
        row.setField(QStringLiteral("I000"), 3);
        return;
    }
    const qint64 localSize = GetFileSize(file);
    row.setField(QStringLiteral("L002"), columnSize(localSize));
    auto q = current.openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013=? AND M014=?;"),
                                   {row.field(QStringLiteral("M013")), row.field(QStringLiteral("M014"))});
    if (q->eof()) {
        row.setField(QStringLiteral("I000"), 3);
        return;
    }
    const QVariant previous = q->field(QStringLiteral("I000"));
    row.setField(QStringLiteral("I000"), previous);
    const int state = previous.toInt();
    if (!previous.isValid() || (state != 0 && state != 2))
        return;
    const QDateTime reference = referenceDate(*q);
    const QDateTime date = row.field(QStringLiteral("D000")).toDateTime();
    if (!reference.isValid() || !date.isValid())
        return;  // a missing date does not compare
    if (date == reference) {
        const bool sameSize = localSize == row.field(QStringLiteral("L001")).toLongLong()
                              && row.field(QStringLiteral("L001")).isValid();
        row.setField(QStringLiteral("I000"), sameSize ? 0 : 1);
    } else if (date > reference) {
        row.setField(QStringLiteral("I000"), 1);
        row.setField(QStringLiteral("D001"), reference);
    } else {
        row.setField(QStringLiteral("I000"), 2);
        row.setField(QStringLiteral("D001"), reference);
    }
}

}  // namespace

void VerifyListFiles(const Installation &inst, const QString &folder, const QString &newListName)
{
    const QString newPath = folder + newListName;
    if (!FileExists(newPath)) {
        const QString text = updatetext::kNoNewList;
        dialogs().MsgBox(text, QString::fromLatin1(kProductName), Dialogs::Icon::None, Dialogs::Buttons::Ok,
                         Dialogs::Answer::Ok);
        throw EndProgram(text);
    }
    const QString listName = ListDatabaseName(inst.ProgramNo);
    const QString currentPath = folder + listName;
    auto fresh = OpenReceivedList(inst.DbWorkspace, newPath);
    std::unique_ptr<Database> current;
    if (FileExists(currentPath))
        current = OpenReceivedList(inst.DbWorkspace, currentPath);

    // The whole pass is one transaction: a crash leaves the new list as it was.
    Transaction tx(*fresh);
    auto rows = fresh->openRecordset(QStringLiteral("T000"));
    for (; !rows->eof(); rows->moveNext()) {
        rows->edit();
        if (current) {
            verifyAgainst(folder, listName, *rows, *current);
        } else {
            const QString file = localCopy(folder, listName, *rows);
            if (FileExists(file))
                rows->setField(QStringLiteral("L002"), columnSize(GetFileSize(file)));
            rows->setField(QStringLiteral("I000"), 3);
        }
        rows->update();
    }
    rows->close();
    tx.commit();
    if (current)
        current->close();
    fresh->close();
}

}  // namespace qvn
