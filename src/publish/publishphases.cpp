// The upload phases of the publishing run: the routing by mainte.txt, the single-file
// upload step, the maintenance file, the list databases and the data files of the CD
// configuration table.
#include "publish/publishstate.h"

#include "common/installation.h"
#include "common/localfiles.h"
#include "common/unscramble.h"
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/os/files.h"
#include "lists/listdb.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qvn {

namespace {

const QString kMainteSettingsInvalid = QStringLiteral("mainte.txtの設定内容が不正です。");
const QString kLoginFailed = QStringLiteral("ログインに失敗しました。");
const QString kLogoutFailed = QStringLiteral("ログアウトに失敗しました。");
const QString kArrow = QStringLiteral(" → ");
const QString kRemoteSiteDload = QStringLiteral("www/dload/");

// The plain files of a folder whose names match a pattern ("?" one character, names
// compared without regard to case), in name order.
QStringList matchingFiles(const QString &folder, const QString &pattern)
{
    QStringList names;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString &e : entries) {
        if (wildcardMatch(pattern, e))
            names << e;
    }
    return names;
}

// The local file of a folder and name. Names are lower-cased on their way from the CD
// configuration table, and the in-house server finds files without regard to case: a
// name that is not there as written is the folder's entry that equals it so.
QString localFile(const QString &folder, const QString &name)
{
    const QString exact = folder + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &e : entries) {
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return folder + e;
    }
    return exact;
}

// A file time as the CD configuration table holds it: whole seconds.
QDateTime wholeSeconds(const QDateTime &t)
{
    return t.addMSecs(-t.time().msec());
}

// A date column read back from a grouped query, where the engine hands the stored text
// through: a date, or an invalid QDateTime for Null.
QDateTime dateValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    bool ok = false;
    const QDateTime t = dbDateFromText(v.toString(), &ok);
    return ok ? t : QDateTime();
}

}  // namespace

void PublishRun::useSite(int siteIndex, const QString &directory)
{
    const SiteEntry s = Site(inst.config, siteIndex);
    host = s.host;
    user = s.user;
    password = s.password;
    remoteDir = directory;
}

bool PublishRun::route(const QList<Redirection> &table, const QString &path, QString *toPath)
{
    CurrentSite site{host, user, password, path};
    if (ApplyRedirection(inst.config, table, keyA, keyB, site) == 0) {
        log.error(kMainteSettingsInvalid);
        return false;
    }
    host = site.host;
    user = site.user;
    password = site.password;
    *toPath = site.dload;
    return true;
}

bool PublishRun::stopOnSiteFault(const QString &message)
{
    log.error(message);
    uploadFailed = true;
    anomaly = true;
    return false;
}

void PublishRun::uploadOne()
{
    const QString remote = remoteDir.mid(1);
    const QString folderKey = host + u'\n' + user + u'\n' + password + u'\n' + remote;
    if (folderKey != foldersMade && !MakeRemoteFolders(w, remote)) {
        foldersMade.clear();
        log.error(remote + QStringLiteral(" ディレクトリが作成できませんでした。"));
        uploadFailed = true;
    } else {
        const qint16 rc = StoreFile(w, host, user, password, localFile(localFolder, fileName), remote + fileName,
                                   storedSize);
        // Every store sets the flag anew: a file stored after a failed one clears it.
        uploadFailed = rc != 0;
        foldersMade = rc == 0 ? folderKey : QString();
        if (rc != 0)
            log.error(localFolder + fileName + kArrow + remote + fileName + QStringLiteral(" アップロードにできませんでした。"),
                      QStringLiteral(",エラー ") + QString::number(rc));
        else
            log.line(host + u',' + localFolder + fileName + kArrow + remote + fileName);
    }
    // The size check follows every attempt; without a store it compares with the size
    // the previous store left.
    statusText.clear();
    const qint64 localLength = GetFileSize(localFile(localFolder, fileName));
    if (localLength != storedSize) {
        statusText = QStringLiteral("JXｻｰﾊﾞｰ上のﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。JXｻｰﾊﾞｰ") + QString::number(localLength)
                     + QStringLiteral("ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ") + QString::number(storedSize);
        anomaly = true;
        log.error(statusText);
    }
}

bool PublishRun::putMaintenanceFile()
{
    // The line check left the index at the first rental host that answered.
    QList<int> sites{2};
    if (inst.SiteIndex == 1)
        sites = {1, 2};
    for (int index : sites) {
        useSite(index, QStringLiteral("/www/"));
        if (FtpLogin(w, host, user, password) != 0)
            return stopOnSiteFault(QStringLiteral("mainte.txt アップロード時のログインに失敗しました。終了します。") + siteText());
        log.event(QStringLiteral(",mainte.txt アップロード時のログイン,") + siteText());
        localFolder = uploadFolder;
        fileName = QString::fromLatin1(kMainteFile);
        uploadOne();
        if (uploadFailed)
            return false;
        if (FtpLogout(w, host, user, password) != 0) {
            log.error(QStringLiteral("mainte.txt アップロード時のログアウト失敗しました。サイトにmainte.txtがすでにアップロードされています。至急削除してください。")
                      + siteText());
            uploadFailed = true;
            return false;
        }
        log.event(QStringLiteral(",mainte.txt アップロード時のログアウト,") + siteText());
        log.event(QStringLiteral(",メンテナンス利用情報をアップロード,サイト") + siteText());
    }
    return true;
}

bool PublishRun::uploadListDatabases()
{
    useSite(inst.SiteIndex, QStringLiteral("/www/dload/"));
    QString toPath;
    if (!route(listTable, kRemoteSiteDload, &toPath))
        return false;
    remoteDir = u'/' + toPath;
    log.event(QStringLiteral(",リストMDBをアップロード(サイト),開始") + siteText());
    if (FtpLogin(w, host, user, password) != 0)
        return stopOnSiteFault(kLoginFailed + siteText());
    log.event(QStringLiteral(",??????.mdb アップロード時のログイン,") + siteText());

    localFolder = uploadFolder;
    // The list databases first, then the customer data files, also after a failure; then
    // the signed manifest of the update, after the files it names, and its signature last,
    // so that a customer who finds the new signature also finds the manifest it signs.
    // The manifest and its signature go only when every file before them was stored: a
    // new manifest beside an old list (or a new signature beside an old manifest) would
    // make every customer's check refuse what is on the site, where the old pair still
    // matches the files that stayed.
    bool allStored = true;
    struct Pattern
    {
        const char *pattern;
        bool onlyAfterAll;  // taken only when every file before it was stored
    };
    for (const auto &[pattern, onlyAfterAll] : {Pattern{"??????.mdb", false}, Pattern{"qvp??????.dat", false},
                                                Pattern{"??????.manifest", true}, Pattern{"??????.manifest.sig", true}}) {
        // The name stays that of the failing file when a store fails; a listing that runs
        // to its end leaves it empty.
        fileName.clear();
        const QStringList names = matchingFiles(uploadFolder, QString::fromLatin1(pattern));
        if (onlyAfterAll && !allStored && !names.isEmpty()) {
            log.error(names.join(u' ') + QStringLiteral(" は、先のファイルがアップロードできなかったため送りませんでした。"));
            anomaly = true;
            continue;
        }
        for (const QString &name : names) {
            fileName = name;
            uploadOne();
            if (uploadFailed) {
                allStored = false;
                break;
            }
            fileName.clear();
        }
    }

    w.intFtpError = 0;
    if (FtpLogout(w, host, user, password) != 0)
        return stopOnSiteFault(kLogoutFailed + siteText());
    log.event(QStringLiteral(",??????.mdb アップロード時のログアウト,") + siteText());
    return true;
}

bool PublishRun::uploadDataFiles()
{
    log.event(QStringLiteral(",データアップロード,開始"));
    struct Login
    {
        QString host, user, password;
        bool operator==(const Login &) const = default;
    };
    std::optional<Login> previous;

    if (!master)
        master = OpenListDatabase(inst.DbWorkspace, masterDatabase);

    useSite(inst.SiteIndex, QStringLiteral("/www/dload/"));
    QString tablePath;
    if (!route(dataTable, kRemoteSiteDload, &tablePath))
        return false;
    // The table's name comes from the redirection file's target host and path: it is
    // refused unless it holds only the characters a host and path name, and it is
    // always quoted as an identifier, so that no text from a file becomes SQL.
    const std::optional<QString> tableName = CdConfigTableName(host, tablePath);
    if (!tableName)
        return stopOnSiteFault(QStringLiteral("CD構成テーブル名に使えない文字があります。") + host + u' ' + tablePath);
    const QString t = SqlIdentifier(*tableName);

    const QString rowQuery =
        QStringLiteral("SELECT T.ＣＤ, T.サイト区分, First(T.サイト記号) AS サイト記号の先頭, T.リンク元変動パス, "
                       "First(T.リンク元変動社内パス) AS リンク元変動社内パスの先頭, T.リンク元固定パス, T.ファイル名, "
                       "First(T.サイズ) AS サイズの先頭, First(T.更新日時) AS 更新日時の先頭 From %1 AS T GROUP BY T.ＣＤ, "
                       "T.サイト区分, T.リンク元変動パス, T.リンク元固定パス, T.ファイル名 HAVING (((T.ＣＤ)>1));")
            .arg(t);
    // Every row of the group, state and time together in one statement, so that the
    // rows of a group never show the state of one run beside the time of another (two
    // publishing runs at once on a shared master database). The values are bound. "IS"
    // compares as "=" does and also pairs an empty (Null) site class, path or name with
    // the group's Null.
    const QString statusUpdate =
        QStringLiteral("UPDATE %1 SET 状態 = ?, 更新日時 = ? WHERE (((ＣＤ)=?) AND ((サイト区分) IS ?) AND "
                       "((リンク元固定パス) IS ?) AND ((ファイル名) IS ?));")
            .arg(t);

    auto rows = master->openRecordset(rowQuery);
    const int groups = rows->recordCount();
    int counter = 0;
    while (!rows->eof() && !uploadFailed) {
        ++counter;
        const QString variableInhouse = rows->field(QStringLiteral("リンク元変動社内パスの先頭")).toString();
        const QVariant fixedValue = rows->field(QStringLiteral("リンク元固定パス"));
        const QVariant nameValue = rows->field(QStringLiteral("ファイル名"));
        const QString fixedPath = fixedValue.toString();
        localFolder = variableInhouse + fixedPath;
        fileName = nameValue.toString().toLower();
        if (fileName == u"list.txt") {
            rows->moveNext();
            continue;
        }
        const QString variablePath = rows->field(QStringLiteral("リンク元変動パス")).toString();
        const QString connection = Unscramble(keyA, keyB, rows->field(QStringLiteral("サイト記号の先頭")).toString());
        localFolder = nativePath(localFolder.replace(u'/', u'\\'));
        const QVariant registeredSize = rows->field(QStringLiteral("サイズの先頭"));
        w.lblFileName.setCaption(fileName + QStringLiteral("　(") + QString::number(counter) + QStringLiteral("／")
                                 + QString::number(groups) + QStringLiteral(")　ｻｲｽﾞ：") + registeredSize.toString());
        const QDateTime fileTime = wholeSeconds(GetFileModified(localFile(localFolder, fileName)));
        const QDateTime published = dateValue(rows->field(QStringLiteral("更新日時の先頭")));
        if (!(uploadMode == 1 || !published.isValid() || fileTime > published)) {
            rows->moveNext();
            continue;
        }

        GetConnField(connection, QStringLiteral("URL"), host);
        GetConnField(connection, QStringLiteral("UserName"), user);
        GetConnField(connection, QStringLiteral("Password"), password);
        QString toPath;
        if (!route(dataTable, variablePath, &toPath))
            return false;
        remoteDir = u'/' + (toPath + fixedPath).toLower();

        const Login current{host, user, password};
        if (!previous || !(*previous == current)) {
            if (previous) {
                if (FtpLogout(w, previous->host, previous->user, previous->password) != 0)
                    return stopOnSiteFault(kLogoutFailed
                                           + LoggedLogin(inst, previous->host, previous->user, previous->password));
                log.event(QStringLiteral(",ホストが切り替わったログアウト,")
                          + LoggedLogin(inst, previous->host, previous->user, previous->password));
            }
            if (FtpLogin(w, host, user, password) != 0)
                return stopOnSiteFault(kLoginFailed + siteText());
            log.event(QStringLiteral(",ホストが切り替わったログイン,") + siteText());
            previous = current;
        }

        uploadOne();
        if (uploadFailed)
            break;
        if (registeredSize.toLongLong() != storedSize) {
            statusText += QStringLiteral("CD構成ﾘｽﾄに登録されているﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。CD構成ﾘｽﾄ")
                          + registeredSize.toString() + QStringLiteral("ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ") + QString::number(storedSize);
            anomaly = true;
            log.error(statusText);
        }

        // The group's rows are written together or not at all, and committed before the
        // next file is sent: a run stopped at any point (a kill, a power cut) has recorded
        // every file the server confirmed, and a rerun in mode 2 or 3 sends only the rest.
        master->execute(statusUpdate, {QStringLiteral("正常") + statusText, fileTime,
                                       rows->field(QStringLiteral("ＣＤ")), rows->field(QStringLiteral("サイト区分")),
                                       fixedValue, nameValue});
        rows->moveNext();
    }
    rows->close();

    if (previous) {
        w.intFtpError = 0;
        if (FtpLogout(w, host, user, password) != 0)
            return stopOnSiteFault(kLogoutFailed + siteText());
        log.event(QStringLiteral(",ログアウト,") + siteText());
    }
    log.event(QStringLiteral(",データアップロード,終了"));
    return true;
}

}  // namespace qvn
