#include "publish/publishrun.h"

#include "base/text.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "ftp/ftpsession.h"
#include "platform/os/clock.h"
#include "platform/db/databaseurl.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "publish/inhouse.h"
#include "publish/publishstate.h"
#include "publish/uploadlog.h"
#include "lists/linespeed.h"
#include "lists/listdb.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

namespace qvn {

namespace {

const QString kStopButton = QStringLiteral("中止ボタンが選択されました");
constexpr int kOperatorStops = 99;

QString modeLabel(int mode)
{
    switch (mode) {
    case 1: return QStringLiteral(":全て更新");
    case 2: return QStringLiteral(":変更更新");
    case 3: return QStringLiteral(":変更更新(データのみ）");
    case 4: return QStringLiteral(":リストMDBのみ");
    default: return QStringLiteral(":ﾓｰﾄﾞ不正");
    }
}

// The operator's choice of upload mode: asked until the answer is 1, 2, 3, 4 or 99. An
// answer that is not a whole number asks again; the box's cancel button (or the end of
// console input) is 99.
int askUploadMode()
{
    static const QRegularExpression wholeNumber(QStringLiteral("^\\s*[+-]?[0-9]{1,9}\\s*$"));
    for (;;) {
        const std::optional<QString> answer = dialogs().InputBox(
            QStringLiteral("自動アップロードを実行します。すべて更新->1　変更ファイルのみ更新->2　"
                           "変更ファイルのみ更新（データのみ）->3 リストMDBのみ ->4　　中止->99"),
            QStringLiteral("実行モード"), QStringLiteral("1"));
        if (!answer)
            return kOperatorStops;
        if (!wholeNumber.match(*answer).hasMatch())
            continue;
        const int n = answer->trimmed().toInt();
        if ((n >= 1 && n <= 4) || n == kOperatorStops)
            return n;
    }
}

// The redirection file the run routes its uploads by: the maker's own master copy in
// the in-house upload folder, the one the run puts up on the sites. The copy in the
// download folder is not used: customer-side runs on this machine fetch it from a site
// and replace it, so whoever can write to a site could choose where (and from which
// tables) this run uploads. Empty when it is not there (the first routing then fails).
QString masterMainteFile(const Installation &inst)
{
    const QString share = QString::fromUtf16(kInhouseUploadFolder) + QString::fromLatin1(kMainteFile);
    return FindInhousePath(inst.config.inhouseServer, share).value_or(QString());
}

// Finds an in-house place the run needs before anything is put on a site.
QString inhousePlace(const Installation &inst, const char16_t *sharePath, const QString &what)
{
    const QString share = QString::fromUtf16(sharePath);
    if (const auto path = FindInhousePath(inst.config.inhouseServer, share))
        return *path;
    throw RunError(what + QStringLiteral("に接続できません: ") + InhouseDisplayPath(inst.config.inhouseServer, share));
}

// The master database: qvn.conf's [inhouse] master_db when it is set (a database URL, or
// a file that must exist), else the file on the in-house share.
QString masterDatabase(const Installation &inst)
{
    const QString what = QStringLiteral("社内のマスターデータベース");
    const QString configured = inst.config.masterDb;
    if (configured.isEmpty())
        return inhousePlace(inst, kInhouseMasterDatabase, what);
    if (!isDatabaseUrl(configured)) {
        if (!QFileInfo(configured).isFile())
            throw RunError(what + QStringLiteral("に接続できません: ") + configured);
        return configured;
    }
    // A database server is reached once now, as the file would be found: the run must
    // not put anything on a site when it could not write the results back.
    try {
        OpenListDatabase(inst.DbWorkspace, configured)->close();
    } catch (const DbError &e) {
        throw RunError(what + QStringLiteral("に接続できません: ") + configured + QStringLiteral(": ") + e.message());
    }
    return configured;
}

// The publishing itself, from the upload mode to the result line: finds the in-house
// places, checks the internet line and its speed, waits the minutes the run mode asks for,
// puts up mainte.txt (and waits the hour), uploads the list databases and the data files
// the mode chooses, and ends the log box and the upload log with the outcome. Returns
// early, with the reason in the upload log, when the line or a stop ends the run.
void publish(PublishRun &run)
{
    Installation &inst = run.inst;
    D000F &w = run.w;
    UploadLog &log = run.log;

    const int tens = (w.intRunmode / 10) % 10;
    const int minutes = w.intRunmode / 100;
    const bool hourWait = !(w.intRunmode % 10 == 8 || w.intRunmode % 10 == 9);
    run.uploadMode = (tens == 1 || tens == 2 || tens == 3 || tens == 4 || tens == 7) ? tens : askUploadMode();
    if (run.uploadMode == kOperatorStops)
        throw EndProgram(QStringLiteral("実行モードで中止が選択されました。"), 0);
    w.Label(0).setCaption(QString::number(run.uploadMode) + modeLabel(run.uploadMode));

    // Every in-house place is found before the line check: a run that could not finish
    // must not put anything on a site first.
    run.uploadFolder = inhousePlace(inst, kInhouseUploadFolder, QStringLiteral("社内のアップロードフォルダ"));
    run.uploadLogFolder = inhousePlace(inst, kInhouseUploadLogFolder, QStringLiteral("社内のアップロードログフォルダ"));
    if (run.uploadMode == 1 || run.uploadMode == 2 || run.uploadMode == 3)
        run.masterDatabase = masterDatabase(inst);

    w.AddLog(kCrLf + QStringLiteral("UL開始: ") + FormatDate(Now(), "yyyy/mm/dd hh:mm:ss") + kCrLf);

    const QString dload = LocalDownloadFolder(inst);
    if (!CreateFolderPath(dload))
        throw RunError(QStringLiteral("ダウンロードフォルダを作れません: ") + dload);

    // Internet and line speed: rental host 1, and rental host 2 when host 1 gives no line.
    const qint32 minimum = ReadMinimumSpeed(inst).value_or(0);
    qint32 speed = -1;
    inst.SiteIndex = 0;
    while (speed < 0 && inst.SiteIndex < 2) {
        ++inst.SiteIndex;
        run.useSite(inst.SiteIndex, QStringLiteral("/www/dload/"));
        log.event(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測,開始") + run.siteText());
        // A failure left by host 1 says nothing about host 2.
        w.intFtpError = 0;
        if (FtpLogin(w, run.host, run.user, run.password) == 1)
            speed = -1;
        else
            speed = CheckLineSpeed(inst, w, run.host, run.user, run.password);
    }
    speed = SpeedForComparison(speed);
    if (speed == -1) {
        log.error(QStringLiteral("インターネット環境がありません。処理を中止します。"));
        return;
    }
    if (speed < minimum) {
        log.error(QStringLiteral("回線速度が不十分です。処理を中止します。測定速度：") + QString::number(speed)
                  + QStringLiteral("最低速度：") + QString::number(minimum));
        return;
    }
    if (FtpLogout(w, run.host, run.user, run.password) == 1) {
        log.error(QStringLiteral("ログアウトに失敗しました。"));
        return;
    }
    log.event(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測(サイト),終了") + run.siteText());

    if (minutes != 0) {
        log.event(QStringLiteral(",待ち時間開始,") + QString::number(minutes));
        WaitWithCountdown(w, minutes * 60, QStringLiteral("待ち時間 ") + QString::number(minutes) + QStringLiteral("分"));
        if (w.intCancel) {
            log.error(kStopButton);
            return;
        }
        log.event(QStringLiteral(",待ち時間完了,") + QString::number(minutes));
    }

    run.keyA = inst.config.keyA;
    run.keyB = inst.KeyB();

    if (!run.putMaintenanceFile())
        return;

    if (hourWait) {
        log.event(QStringLiteral(",txt 待ち時間開始,1時間"));
        WaitWithCountdown(w, 3600, QStringLiteral("1時間の待ち時間"));
        if (w.intCancel) {
            log.error(kStopButton);
            return;
        }
        log.event(QStringLiteral(",txt 待ち時間完了,1時間"));
    }

    run.localFolder = run.uploadFolder;
    if (run.uploadMode == 1 || run.uploadMode == 2 || run.uploadMode == 4) {
        if (!run.uploadListDatabases())
            return;
    }
    if (!run.uploadFailed && (run.uploadMode == 1 || run.uploadMode == 2 || run.uploadMode == 3)) {
        if (!run.uploadDataFiles())
            return;
    }

    if (run.uploadFailed) {
        w.AddLog(QStringLiteral("UL中断: ") + run.remoteDir + run.fileName
                 + (w.intCancel ? QStringLiteral("のｱｯﾌﾟﾛｰﾄﾞ中に中止されました")
                                : QStringLiteral("のｱｯﾌﾟﾛｰﾄﾞに失敗したため中断しました")));
    } else
        w.AddLog(QStringLiteral("UL終了 "));

    if (run.anomaly)
        log.error(QStringLiteral("異常があります。正常にアップロードできていません。ログを確認して再度アップロードを実行してください。"));
    else
        log.event(QStringLiteral(",終了,") + log.name() + QStringLiteral(" ～ ") + UploadLog::NameFor(Now()));
}

// Copies the closed upload log into the in-house upload-log folder under its own name.
void copyUploadLog(const PublishRun &run)
{
    const QString target = run.uploadLogFolder + run.log.name() + QStringLiteral(".log");
    if (CopyFileReplacing(run.log.path(), target) != QFileDevice::NoError)
        throw RunError(QStringLiteral("アップロードログをコピーできません: ") + run.log.path() + QStringLiteral(" → ")
                       + target);
}

QString messageOf(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const DbError *>(&e))
        return db->message();
    if (const auto *run = dynamic_cast<const RunError *>(&e))
        return run->message();
    return QString::fromStdString(e.what());
}

}  // namespace

void RunPublishing(Installation &inst, D000F &w)
{
    // The redirection file: present but with an empty table, nothing is done.
    const QString mainte = masterMainteFile(inst);
    // Read once for the whole run.
    const bool haveMainte = !mainte.isEmpty();
    const MainteTables mainteTables = haveMainte ? ReadMainteFile(mainte, &w) : MainteTables{};
    if (haveMainte && (mainteTables.list.isEmpty() || mainteTables.data.isEmpty())) {
        const QString text = QDir::toNativeSeparators(mainte) + QStringLiteral(" に、情報が入っていません。");
        dialogs().MsgBox(text, QStringLiteral("確認"), Dialogs::Icon::Information, Dialogs::Buttons::Ok,
                         Dialogs::Answer::Ok);
        throw EndProgram(text);
    }

    UploadLog log(inst.AppPath, UploadLog::NameFor(Now()));
    w.strLogFile = log.name();
    log.open();
    w.lngLogFile = log.fileNumber();
    w.writeRunLogFile = [&log](const QByteArray &bytes) { log.writeRaw(bytes); };
    const auto detach = qScopeGuard([&] {
        w.writeRunLogFile = nullptr;
        w.lngLogFile = 0;
        log.close();
    });

    PublishRun run(inst, w, log);
    run.listTable = mainteTables.list;
    run.dataTable = mainteTables.data;
    try {
        log.event(QStringLiteral(",開始,") + QString::number(w.intRunmode));
        publish(run);
        // A run that ends with a file not stored, a login that failed or a size that did
        // not match has not published what it should: the process says so to a scheduler
        // (also when a step's error ended it early). A run stopped before it sent anything
        // (no line, a stop during a wait) raised neither flag.
        if (run.uploadFailed || run.anomaly)
            inst.TransferInterrupted = true;
    } catch (const EndProgram &) {
        throw;  // the operator stopped the run: the log keeps its start line only
    } catch (const std::exception &e) {
        // The run cannot go on (an in-house place, the master database, the upload log):
        // the reason ends the upload log and the log box, and the process ends with a
        // failure status. The result line is never written, so nothing reads as published.
        const QString message = messageOf(e);
        if (!log.failed()) {
            try {
                log.error(message);
            } catch (const RunError &) {
            }
        }
        log.close();
        w.AddLog(kCrLf + QStringLiteral("ｴﾗｰ: ") + message + kCrLf);
        if (!run.uploadLogFolder.isEmpty() && QFileInfo::exists(log.path())) {
            try {
                copyUploadLog(run);
            } catch (const RunError &copy) {
                w.AddLog(QStringLiteral("ｴﾗｰ: ") + copy.message() + kCrLf);
            }
        }
        try {
            WriteDownloadLog(w.txtLog(), inst.AppPath + u'/');
        } catch (const LogFileError &) {
        }
        throw EndProgram(message, 3);
    }

    log.close();
    if (log.failed())
        throw RunError(log.failure());
    copyUploadLog(run);
    WriteDownloadLog(w.txtLog(), inst.AppPath + u'/');
}

}  // namespace qvn
