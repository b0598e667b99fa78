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
#include <optional>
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
const QString kDamagedList = QStringLiteral("ダウンロード情報を取り込めないリストです（スキップします）: ");
const QString kUnreadableList = QStringLiteral("リストを最後まで読めないため取り込みません（スキップします）: ");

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

// ---- reading one collected list in bounded batches ----

// A list that broke off while its rows were read (a damaged page, a value over the bound
// of received files, a cancel): whatever was written of it is rolled back, and the list
// is skipped while the others are collected.
struct ListUnreadable
{
    QString message;
};

// A batch holds at most this many rows, and values of at most this many bytes as the list
// stores them, so that the memory a list takes does not grow with its length. A row of a
// received file is at most kReceivedValueMaxBytes, so even a batch of the longest rows
// stays near the byte bound.
constexpr int kBatchRows = 2000;
constexpr qint64 kBatchBytes = 4 << 20;

// Rows of one statement of the collection's upserts: the number of bound values stays far
// below every engine's limit.
constexpr qsizetype kRowsPerStatement = 100;

// Reads the named columns of one table of a collected list, batch by batch in the order
// of the row id, and hands them out a part of a batch at a time: a server then writes one
// part while the next is made ready. Every error of the list is raised as ListUnreadable.
class BatchReader
{
public:
    BatchReader(Database &list, const QString &table, const QStringList &columns)
        : m_list(list), m_table(SqlIdentifier(table)), m_columns(columns)
    {
        QStringList sizes;
        for (const QString &c : columns)
            sizes << QStringLiteral("ifnull(length(CAST(%1 AS BLOB)), 0)").arg(SqlIdentifier(c));
        m_select = SqlIdentifiers(columns);
        m_sizes = sizes.join(QStringLiteral(" + "));
    }

    // The next rows, at most maxRows, into rows (the values of the columns, in their
    // order); false when the table has no more rows.
    bool next(std::vector<QVariantList> &rows, qsizetype maxRows)
    {
        rows.clear();
        try {
            while (!m_batch || m_batch->eof()) {
                if (m_batch) {
                    m_batch->close();
                    m_batch.reset();
                }
                if (!readBatch())
                    return false;
            }
            rows.reserve(static_cast<size_t>(maxRows));
            for (; !m_batch->eof() && qsizetype(rows.size()) < maxRows; m_batch->moveNext()) {
                QVariantList v;
                v.reserve(m_columns.size());
                for (const QString &c : m_columns)
                    v.append(m_batch->field(c));
                rows.push_back(std::move(v));
            }
        } catch (const DbError &e) {
            throw ListUnreadable{e.message()};
        }
        return true;
    }

private:
    // Opens the next batch; false when the table has no more rows.
    bool readBatch()
    {
        if (m_done)
            return false;
        // First the row ids and sizes of the next rows, then the values of as many of
        // them as the byte bound allows (always at least one).
        const QString after = m_last ? QStringLiteral(" WHERE _rowid_ > ?") : QString();
        const QVariantList from = m_last ? QVariantList{*m_last} : QVariantList{};
        qint64 upTo = 0, bytes = 0;
        int counted = 0, listed = 0;
        {
            auto rs = m_list.openRecordset(
                QStringLiteral("SELECT _rowid_ AS qvn_batch_row, %1 AS qvn_batch_bytes FROM %2%3 "
                               "ORDER BY _rowid_ LIMIT %4")
                    .arg(m_sizes, m_table, after)
                    .arg(kBatchRows),
                from);
            listed = rs->recordCount();
            for (; !rs->eof(); rs->moveNext()) {
                const qint64 size = rs->field(QStringLiteral("qvn_batch_bytes")).toLongLong();
                if (counted > 0 && bytes + size > kBatchBytes)
                    break;
                bytes += size;
                upTo = rs->field(QStringLiteral("qvn_batch_row")).toLongLong();
                ++counted;
            }
            rs->close();
        }
        if (counted == 0) {
            m_done = true;
            return false;
        }
        m_batch = m_list.openRecordset(
            QStringLiteral("SELECT %1 FROM %2%3%4 _rowid_ <= ? ORDER BY _rowid_")
                .arg(m_select, m_table, after, m_last ? QStringLiteral(" AND") : QStringLiteral(" WHERE")),
            from + QVariantList{upTo});
        m_last = upTo;
        // The rest of the table was listed and fits this batch: no further look needed.
        m_done = listed < kBatchRows && counted == listed;
        return true;
    }

    Database &m_list;
    QString m_table;
    QStringList m_columns;
    QString m_select, m_sizes;
    std::optional<qint64> m_last;
    bool m_done = false;
    std::unique_ptr<Recordset> m_batch;  // the batch being handed out
};

// The columns read from T000: those copied as they are, then the file name M013 and the
// local folder M014, whose stored forms are cut.
const QStringList &fileReadColumns()
{
    static const QStringList columns = CollectedFileColumns() + QStringList{QStringLiteral("M013"), QStringLiteral("M014")};
    return columns;
}
QVariant fileNameOf(const QVariantList &row) { return row[CollectedFileColumns().size()]; }
QVariant folderOf(const QVariantList &row) { return row[CollectedFileColumns().size() + 1]; }

// Opens a collected list and makes sure that its tables have every column the collection
// reads, before anything is written for it. DbError when it is not a database, fails
// the checks for received lists, or lacks a table or column.
std::unique_ptr<Database> openCollectedList(const Workspace &workspace, const QString &path, const qint16 *cancel)
{
    auto list = OpenReceivedList(workspace, path, cancel);
    for (const auto &[table, columns] : {std::pair{QStringLiteral("T001"), ListEventColumns()},
                                         std::pair{QStringLiteral("T000"), fileReadColumns()}}) {
        list->openRecordset(QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(SqlIdentifiers(columns), SqlIdentifier(table)))
            ->close();
    }
    return list;
}

// The long-name warnings of one list, shown once it is written. A list can hold any number
// of long names: the first kShownWarnings are kept to be shown, the others only counted.
constexpr int kShownWarnings = 100;
struct Warnings
{
    QStringList shown;
    qint64 more = 0;
    void add(const QString &text)
    {
        if (shown.size() < kShownWarnings)
            shown << text;
        else
            ++more;
    }
};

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
void warnLongNames(const QVariantList &row, Warnings &warnings)
{
    const QString name = fileNameOf(row).toString();
    if (exceeds255Bytes(folderOf(row).toString()))
        warnings.add(kLongFolderName + row[2].toString());
    if (exceeds255Bytes(name))
        warnings.add(kLongFileName + name);
}

// Copies one list's rows by looking each row up and then adding or editing it: for a
// table whose rows already repeat a key (no unique key to write against). Values are
// bound; "IS" lets a NULL key find the row it wrote before. The stored file name and
// folder keep their first 255 characters, so the lookup uses the same cut: a longer name
// finds the row it wrote before instead of adding a copy on every run.
void lookUpAndCopyEvents(Database &info, ListKind kind, qint32 programNo, const std::vector<QVariantList> &rows)
{
    const QString events = QStringLiteral("SELECT * FROM ") + EventsTable(kind)
                           + QStringLiteral(" WHERE L010= ? and A000 IS ?");
    for (const QVariantList &row : rows) {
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

void lookUpAndCopyFiles(Database &info, ListKind kind, qint32 programNo, const std::vector<QVariantList> &rows)
{
    const QString files = QStringLiteral("SELECT * FROM ") + FilesTable(kind)
                          + QStringLiteral(" WHERE L010= ? and A014 IS ? and A013 IS ?");
    for (const QVariantList &row : rows) {
        const QVariant name = firstChars(fileNameOf(row)), folder = firstChars(folderOf(row));
        auto rs = info.openRecordset(files, {programNo, folder, name});
        addOrEdit(*rs);
        rs->setField(QStringLiteral("L010"), programNo);
        rs->setField(QStringLiteral("A013"), name);
        rs->setField(QStringLiteral("A014"), folder);
        const QStringList &columns = CollectedFileColumns();
        for (qsizetype i = 0; i < columns.size(); ++i)
            rs->setField(columns[i], row[i]);
        rs->update();
        rs->close();
    }
}

// A key value as a text that tells a NULL from every text.
QString keyText(const QVariant &v)
{
    return v.isNull() || !v.isValid() ? QStringLiteral("N") : u'V' + v.toString();
}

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
        info.executeQueued(QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT (%4) DO UPDATE SET %5 WHERE %6")
                         .arg(table, columns.join(QStringLiteral(", ")),
                              QStringList(qsizetype(count), oneRow).join(QStringLiteral(", ")), RowKeyColumns(table),
                              updates.join(QStringLiteral(", ")), changed.join(QStringLiteral(" OR "))),
                     binds);
    }
}

// Copies one list's rows into the update-information database, batch by batch: the event
// rows, then the file rows. The long-name warnings to show go to warnings.
void copyRows(Database &info, const UpdateInfoKeys &keys, ListKind kind, qint32 programNo, Database &list,
              Warnings &warnings)
{
    std::vector<QVariantList> batch;
    const QString events = EventsTable(kind);
    BatchReader eventRows(list, QStringLiteral("T001"), ListEventColumns());
    while (eventRows.next(batch, kRowsPerStatement)) {
        if (keys.unique(events)) {
            for (QVariantList &row : batch)
                row.prepend(programNo);
            upsertRows(info, events, InfoEventColumns(), 2, batch);
        } else {
            lookUpAndCopyEvents(info, kind, programNo, batch);
        }
    }

    const QString files = FilesTable(kind);
    const QStringList fileColumns = QStringList{QStringLiteral("L010"), QStringLiteral("A014"), QStringLiteral("A013")}
                                    + CollectedFileColumns();
    BatchReader fileRows(list, QStringLiteral("T000"), fileReadColumns());
    std::vector<QVariantList> values;
    while (fileRows.next(batch, kRowsPerStatement)) {
        for (const QVariantList &row : batch)
            warnLongNames(row, warnings);
        if (!keys.unique(files)) {
            lookUpAndCopyFiles(info, kind, programNo, batch);
            continue;
        }
        values.clear();
        values.reserve(batch.size());
        for (const QVariantList &row : batch)
            values.push_back(QVariantList{programNo, firstChars(folderOf(row)), firstChars(fileNameOf(row))}
                             + row.mid(0, CollectedFileColumns().size()));
        upsertRows(info, files, fileColumns, 3, values);
    }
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

enum class ListOutcome { Collected, Damaged, Skipped };

// Collects one list in one transaction on info, reading it batch by batch. A list that is
// damaged (refused before anything is read) or that breaks off while it is read is
// reported in the log box and skipped, with nothing of it written.
ListOutcome collectList(const Workspace &workspace, Database &info, const UpdateInfoKeys &keys, const QString &folder,
                        const QString &name, ListKind kind, D000F &w)
{
    w.lblFileName.setCaption(name + kUpdateCaption);
    const qint32 programNo = CollectedProgramNumber(name, kind);

    std::unique_ptr<Database> list;
    try {
        list = openCollectedList(workspace, folder + name, &w.intCancel);
    } catch (const DbError &e) {
        w.AddLog(kDamagedList + name + QStringLiteral(": ") + e.message() + kCrLf);
        return ListOutcome::Damaged;
    }

    Warnings warnings;
    for (int attempt = 1;; ++attempt) {
        warnings = Warnings{};
        try {
            Transaction t(info);
            copyRows(info, keys, kind, programNo, *list, warnings);
            t.commit();
            break;
        } catch (const ListUnreadable &e) {
            // The transaction has been rolled back: nothing of this list stays.
            w.AddLog(kUnreadableList + name + QStringLiteral(": ") + e.message + kCrLf);
            return ListOutcome::Skipped;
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
    list->close();
    // Shown once the list is written, so that no box waits for the user while the
    // shared database is locked.
    for (const QString &text : warnings.shown)
        okBox(text);
    if (warnings.more > 0)
        w.AddLog(QStringLiteral("%1: ほかに %2 件の長い名前があります（表示を省略しました）").arg(name).arg(warnings.more)
                 + kCrLf);
    return ListOutcome::Collected;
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
        // A customer's list is the maker's record of that customer: the copy here is its
        // owner's alone (0600). The download writes into the file made so, keeping its mode.
        {
            QFile made(local);
            if (made.open(QIODevice::WriteOnly | QIODevice::Truncate))
                made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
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
            switch (collectList(workspace, info, keys, folder, name, kind, window)) {
            case ListOutcome::Collected: ++summary.collected; break;
            case ListOutcome::Damaged: ++summary.damaged; break;
            case ListOutcome::Skipped: ++summary.skipped; break;
            }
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

    // Customers leave their lists on the in-house host. An update check that ran first in
    // this process (mode 10, on a machine without its customer data file) leaves the index
    // on the rental host it found; the collection, and its line check, go back to host 0.
    inst.SiteIndex = 0;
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

    const CollectionSummary summary = CollectDownloadedLists(inst.DbWorkspace, *info.db, info.keys, folder, w);
    info.db->close();
    w.AddLog(QStringLiteral("取り込んだリスト: %1、壊れていたリスト: %2、読み切れずスキップしたリスト: %3")
                 .arg(summary.collected)
                 .arg(summary.damaged)
                 .arg(summary.skipped)
             + kCrLf);
    // The date in the short date format of the Japanese systems the program runs on.
    okBox(kFinished + Now().date().toString(QStringLiteral("yyyy/MM/dd")));
}

}  // namespace qvn
