#include "collect/collectrun.h"

#include "base/text.h"
#include "base/version.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/os/clock.h"
#include "platform/db/database.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "base/runerror.h"
#include "platform/os/yield.h"
#include "lists/fetchbounds.h"
#include "lists/linespeed.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace qvn {

namespace {

// ---- texts of the run (shown and logged exactly so) ----

const QString kLogoutFailed = QStringLiteral("ログアウトに失敗しました。");
const QString kDownloadFailed = QStringLiteral("リストデータのダウンロードに失敗しました。");
const QString kUpdateCaption = QStringLiteral("ダウンロード情報更新");
const QString kLongFileName =
    QStringLiteral("ファイル名が255バイトを越えています。255バイト以上は切り捨てられます。　->");
const QString kLongFolderName =
    QStringLiteral("コピー先フォルダー名が255バイトを越えています。255バイト以上は切り捨てられます。　->");
const QString kFinished = QStringLiteral("ダウンロード情報の収集が終了しました。 ->");

const QString kListFolder = QStringLiteral("data/");
const QString kListPattern = QStringLiteral("*.mdb");
constexpr int kNameListTimeoutMs = 1000;
// The stored texts keep their first 255 characters.
constexpr qsizetype kKeptChars = 255;

void okBox(const QString &text)
{
    dialogs().MsgBox(text, QString::fromLatin1(kProductName), Dialogs::Icon::None, Dialogs::Buttons::Ok,
                     Dialogs::Answer::Ok);
}

// An entry as a log line can show it: control characters as \xNN.
QString visible(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}

// A text measured as the maker's tools measure it: two bytes a character.
bool exceeds255Bytes(const QString &text) { return text.size() * 2 > 255; }

// The first 255 characters, without splitting a surrogate pair.
QVariant firstChars(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return value;
    const QString s = value.toString();
    if (s.size() <= kKeptChars)
        return s;
    qsizetype n = kKeptChars;
    if (s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(n);
}

// ---- the rows of one collected list ----

struct FileRow
{
    QVariantList values;  // CollectedFileColumns()
    QVariant fileName;    // M013
    QVariant folder;      // M014
};

struct ListRows
{
    std::vector<QVariantList> events;  // ListEventColumns()
    std::vector<FileRow> files;
};

// Reads the whole list first, so that a damaged list is found before anything is
// written for it. DbError when it is not a database, fails the checks for received
// lists or lacks a table or column, and when the cancel flag stops a long read.
ListRows readList(const Workspace &workspace, const QString &path, const qint16 *cancel)
{
    ListRows rows;
    auto list = OpenReceivedList(workspace, path, cancel);
    {
        auto rs = list->openRecordset(QStringLiteral("SELECT * FROM T001"));
        for (; !rs->eof(); rs->moveNext()) {
            QVariantList v;
            for (const QString &c : ListEventColumns())
                v.append(rs->field(c));
            rows.events.push_back(std::move(v));
        }
        rs->close();
    }
    {
        auto rs = list->openRecordset(QStringLiteral("SELECT * FROM T000"));
        for (; !rs->eof(); rs->moveNext()) {
            FileRow r;
            for (const QString &c : CollectedFileColumns())
                r.values.append(rs->field(c));
            r.fileName = rs->field(QStringLiteral("M013"));
            r.folder = rs->field(QStringLiteral("M014"));
            rows.files.push_back(std::move(r));
        }
        rs->close();
    }
    list->close();
    return rows;
}

// The row of the target that rs found, or a new one.
void addOrEdit(Recordset &rs)
{
    if (rs.eof())
        rs.addNew();
    else
        rs.edit();
}

// The long-name warnings of one source row: the folder warning stands before the
// file-name warning. It is raised by the value actually cut into A014, the local
// (copy-destination) folder M014, by the same measure as the file name; the folder it
// shows is the remote sub-folder M012.
void warnLongNames(const FileRow &row, QStringList &warnings)
{
    const QString name = row.fileName.toString();
    if (exceeds255Bytes(row.folder.toString()))
        warnings << kLongFolderName + row.values[2].toString();
    if (exceeds255Bytes(name))
        warnings << kLongFileName + name;
}

// Copies one list's rows by looking each row up and then adding or editing it: for a
// table whose rows already repeat a key (no unique key to write against). Values are
// bound; "IS" lets a NULL key find the row it wrote before. The stored file name and
// folder keep their first 255 characters, so the lookup uses the same cut: a longer name
// finds the row it wrote before instead of adding a copy on every run.
void lookUpAndCopyEvents(Database &info, ListKind kind, qint32 programNo, const ListRows &rows)
{
    const QString events = QStringLiteral("SELECT * FROM ") + EventsTable(kind)
                           + QStringLiteral(" WHERE L010= ? and A000 IS ?");
    for (const QVariantList &row : rows.events) {
        auto rs = info.openRecordset(events, {programNo, row[0]});
        addOrEdit(*rs);
        rs->setField(QStringLiteral("L010"), programNo);
        const QStringList &columns = ListEventColumns();
        for (qsizetype i = 0; i < columns.size(); ++i)
            rs->setField(columns[i], row[i]);
        rs->update();
        rs->close();
    }
}

void lookUpAndCopyFiles(Database &info, ListKind kind, qint32 programNo, const ListRows &rows)
{
    const QString files = QStringLiteral("SELECT * FROM ") + FilesTable(kind)
                          + QStringLiteral(" WHERE L010= ? and A014 IS ? and A013 IS ?");
    for (const FileRow &row : rows.files) {
        auto rs = info.openRecordset(files, {programNo, firstChars(row.folder), firstChars(row.fileName)});
        addOrEdit(*rs);
        rs->setField(QStringLiteral("L010"), programNo);
        rs->setField(QStringLiteral("A013"), firstChars(row.fileName));
        rs->setField(QStringLiteral("A014"), firstChars(row.folder));
        const QStringList &columns = CollectedFileColumns();
        for (qsizetype i = 0; i < columns.size(); ++i)
            rs->setField(columns[i], row.values[i]);
        rs->update();
        rs->close();
    }
}

// A key value as a text that tells a NULL from every text.
QString keyText(const QVariant &v)
{
    return v.isNull() || !v.isValid() ? QStringLiteral("N") : u'V' + v.toString();
}

// Rows of one statement: the number of bound values stays far below every engine's limit.
constexpr qsizetype kRowsPerStatement = 100;

// Writes rows (each the values of columns, keyed by the first keyColumns of them) into
// table with one statement per kRowsPerStatement rows: a row whose key is there already
// is edited, any other added. The unique row key makes that one step, so that two
// collections of the same list at once can never both add a row. A list may name a key
// twice (long names cut to the same 255 characters, or a repeated row): the later row's
// values win, as when each row edited the one written before it, at the place of the
// first.
void upsertRows(Database &info, const QString &table, const QStringList &columns, int keyColumns,
                const std::vector<QVariantList> &rows)
{
    std::vector<QVariantList> merged;
    QHash<QString, qsizetype> at;
    for (const QVariantList &row : rows) {
        QString key;
        for (int i = 0; i < keyColumns; ++i)
            key += keyText(row[i]) + u'\x1f';
        const auto it = at.constFind(key);
        if (it != at.constEnd()) {
            merged[*it] = row;
        } else {
            at.insert(key, qsizetype(merged.size()));
            merged.push_back(row);
        }
    }

    // A row that holds these values already is left alone: a list collected again is
    // mostly the same, and a row not written costs no new row version and no index entry.
    QStringList updates, changed;
    for (qsizetype i = keyColumns; i < columns.size(); ++i) {
        updates << QStringLiteral("%1 = excluded.%1").arg(columns[i]);
        changed << QStringLiteral("%1.%2 IS DISTINCT FROM excluded.%2").arg(table, columns[i]);
    }
    const QString oneRow = u'(' + QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + u')';
    for (size_t first = 0; first < merged.size(); first += kRowsPerStatement) {
        const size_t count = std::min<size_t>(kRowsPerStatement, merged.size() - first);
        QVariantList binds;
        binds.reserve(qsizetype(count) * columns.size());
        for (size_t r = first; r < first + count; ++r)
            binds += merged[r];
        info.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT (%4) DO UPDATE SET %5 WHERE %6")
                         .arg(table, columns.join(QStringLiteral(", ")),
                              QStringList(qsizetype(count), oneRow).join(QStringLiteral(", ")), RowKeyColumns(table),
                              updates.join(QStringLiteral(", ")), changed.join(QStringLiteral(" OR "))),
                     binds);
    }
}

// Copies one list's rows into the update-information database: the event rows, then the
// file rows. Returns the warnings to show.
QStringList copyRows(Database &info, const UpdateInfoKeys &keys, ListKind kind, qint32 programNo,
                     const ListRows &rows)
{
    const QString events = EventsTable(kind);
    if (keys.unique(events)) {
        std::vector<QVariantList> values;
        values.reserve(rows.events.size());
        for (const QVariantList &row : rows.events)
            values.push_back(QVariantList{programNo} + row);
        upsertRows(info, events, InfoEventColumns(), 2, values);
    } else {
        lookUpAndCopyEvents(info, kind, programNo, rows);
    }

    QStringList warnings;
    for (const FileRow &row : rows.files)
        warnLongNames(row, warnings);
    const QString files = FilesTable(kind);
    if (keys.unique(files)) {
        std::vector<QVariantList> values;
        values.reserve(rows.files.size());
        for (const FileRow &row : rows.files)
            values.push_back(QVariantList{programNo, firstChars(row.folder), firstChars(row.fileName)} + row.values);
        upsertRows(info, files,
                   QStringList{QStringLiteral("L010"), QStringLiteral("A014"), QStringLiteral("A013")}
                       + CollectedFileColumns(),
                   3, values);
    } else {
        lookUpAndCopyFiles(info, kind, programNo, rows);
    }
    return warnings;
}

// How often a list is written before a busy database ends the run, and the pause before
// each new attempt (longer each time, with a random part so that two machines that met
// do not meet again).
constexpr int kWriteAttempts = 8;
void pauseBeforeRetry(int attempt)
{
    const int ms = 50 * attempt + QRandomGenerator::global()->bounded(50 * attempt);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        yieldToEventLoop();
}

// Collects one list; false when it was damaged (reported, nothing written).
bool collectList(const Workspace &workspace, Database &info, const UpdateInfoKeys &keys, const QString &folder,
                 const QString &name, ListKind kind, D000F &w)
{
    w.lblFileName.setCaption(name + kUpdateCaption);
    const qint32 programNo = CollectedProgramNumber(name, kind);

    ListRows rows;
    try {
        rows = readList(workspace, folder + name, &w.intCancel);
    } catch (const DbError &e) {
        w.AddLog(QStringLiteral("ダウンロード情報を取り込めないリストです（スキップします）: ") + name + QStringLiteral(": ")
                 + e.message() + kCrLf);
        return false;
    }

    QStringList warnings;
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction t(info);
            warnings = copyRows(info, keys, kind, programNo, rows);
            t.commit();
            break;
        } catch (const DbError &e) {
            // Another collection held the database (a lock, a deadlock or a serialization
            // failure): the list's transaction was rolled back whole and is written again.
            if (e.retryable() && attempt < kWriteAttempts) {
                pauseBeforeRetry(attempt);
                continue;
            }
            throw RunError(QStringLiteral("更新情報データベースに書き込めません。ダウンロード情報の収集を中止します: ")
                           + name + QStringLiteral(": ") + e.message());
        }
    }
    // Shown once the list is written, so that no box waits for the user while the
    // shared database is locked.
    for (const QString &text : warnings)
        okBox(text);
    return true;
}

// Opens the update-information database for the run, with its row-key indexes (whose
// write transaction also shows at once whether another process holds the file).
struct UpdateInfo
{
    std::unique_ptr<Database> db;
    UpdateInfoKeys keys;
};

UpdateInfo openUpdateInfo(const Installation &inst)
{
    const UpdateInfoLocation where = LocateUpdateInfoDatabase(inst.config);
    if (!where.found)
        throw RunError(QStringLiteral("更新情報データベースが見つかりません。ダウンロード情報の収集を中止します: ")
                       + where.path);
    try {
        UpdateInfo info;
        info.db = OpenListDatabase(inst.DbWorkspace, where.path);
        info.keys = EnsureUpdateInfoIndexes(*info.db);
        return info;
    } catch (const DbError &e) {
        throw RunError(
            QStringLiteral("更新情報データベースを開けません（使用中か壊れています）。ダウンロード情報の収集を中止します: ")
            + e.message());
    }
}

// Fetches the lists of the site folder "data/" into the download folder. A failed
// download (a list over the size bound or below the minimum rate included) ends the
// fetching, after its message and the removal of its partial copy.
void fetchLists(D000F &w, const SiteEntry &site, const QString &folder)
{
    // A failed listing (a site without "data/" answers 550) simply lists nothing; its
    // error must not count against the logout that follows.
    // The entries come without their line ends; the remote path is the entry itself.
    const QStringList entries = ListRemoteNames(w, kListFolder, kListPattern, kNameListTimeoutMs);
    const int count = static_cast<int>(entries.size());
    for (int i = 0; i < count; ++i) {
        const QString &entry = entries[i];
        const QString name = CollectedLocalName(entry);
        if (name.isEmpty()) {
            w.AddLog(QStringLiteral("ファイル名が不正なため取得しません: ") + visible(entry) + kCrLf);
            continue;
        }
        const QString local = folder + name;
        // A customer's list is bounded like any list the program fetches: a file without
        // end, or one that trickles, fails its download instead of holding the run.
        qint64 size = 0;
        qint32 timeout = 0;
        if (RetrieveFile(w, site.host, site.user, site.password, entry, local, size, timeout,
                         FetchBounds(kListFetchMax)) == 0)
            continue;
        okBox(kDownloadFailed);
        if (QFile::exists(local))
            QFile::remove(local);
        break;
    }
}

QStringList listsOfKind(const QString &folder, ListKind kind)
{
    const QString pattern = kind == ListKind::QV ? QStringLiteral("QV_??????.mdb") : QStringLiteral("dload_??????.mdb");
    QStringList names;
    const QStringList all = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString &n : all) {
        if (wildcardMatch(pattern, n))
            names << n;
    }
    return names;
}

}  // namespace

qint32 CollectedProgramNumber(const QString &fileName, ListKind kind)
{
    const QString digits = fileName.mid(kind == ListKind::QV ? 3 : 6, 6);
    qint32 n = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            break;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

QString CollectedLocalName(const QString &entry)
{
    // The position of the first "/" is taken in the entry with blanks around it removed,
    // the name from the entry itself.
    const qsizetype slash = entry.trimmed().indexOf(u'/');
    const QString name = entry.mid(slash + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return QString();
    for (const QChar c : name) {
        // Wildcards too: the name is also used as a pattern (the folder listing of the
        // collection), and no name the site's own files can have holds them.
        if (c == u'/' || c == u'\\' || c == u'?' || c == u'*' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QString();
    }
    return name;
}

CollectionSummary CollectDownloadedLists(const Workspace &workspace, Database &info, const UpdateInfoKeys &keys,
                                         const QString &folder, D000F &window)
{
    CollectionSummary summary;
    for (const ListKind kind : {ListKind::QV, ListKind::Dload}) {
        for (const QString &name : listsOfKind(folder, kind)) {
            if (collectList(workspace, info, keys, folder, name, kind, window))
                ++summary.collected;
            else
                ++summary.damaged;
        }
    }
    return summary;
}

void CollectRun(Installation &inst, D000F &w)
{
    UpdateInfo info = openUpdateInfo(inst);
    for (const QString &table : info.keys.duplicated)
        w.AddLog(QStringLiteral("更新情報データベースの ") + table
                 + QStringLiteral(" には同じキーの行が複数あるため、一意キーを付けられません。"
                                  "重複を解消するまで、同時に動く収集が行を重複させることがあります。")
                 + kCrLf);

    const SiteEntry site = Site(inst.config, inst.SiteIndex);
    const QString folder = LocalDownloadFolder(inst);
    if (!FolderExists(folder) && !QDir().mkdir(folder))
        throw RunError(QStringLiteral("ダウンロードフォルダを作成できません: ") + QDir::toNativeSeparators(folder));

    // The site probe: its line check is made for the site's records only.
    if (FtpLogin(w, site.host, site.user, site.password) == 0) {
        (void)CheckLineSpeed(inst, w, site.host, site.user, site.password);
        if (FtpLogout(w, site.host, site.user, site.password) == 1)
            okBox(kLogoutFailed);
    }

    if (FtpLogin(w, site.host, site.user, site.password) == 0)
        fetchLists(w, site, folder);
    if (FtpLogout(w, site.host, site.user, site.password) == 1)
        okBox(kLogoutFailed);

    CollectDownloadedLists(inst.DbWorkspace, *info.db, info.keys, folder, w);
    info.db->close();
    // The date in the short date format of the Japanese systems the program runs on.
    okBox(kFinished + Now().date().toString(QStringLiteral("yyyy/MM/dd")));
}

}  // namespace qvn
