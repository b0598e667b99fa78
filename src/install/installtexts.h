#pragma once
#include "base/text.h"

#include <QString>

namespace qvn::installtext {

// The texts the installation subsystem shows in its boxes and writes into the log box,
// exactly as users and outside checks see them. Texts with a value are functions.

inline const QString kTitle = QStringLiteral("確認");

// ---- the installation run ----
inline QString ConsentQuestion()
{
    return QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞした情報を送信しますか。") + kCrLf + kCrLf
           + QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞを行った履歴情報のみ送信します。") + QStringLiteral("\r")
           + QStringLiteral("その他のﾌｧｲﾙなどには一切影響ございません。");
}
inline const QString kAskAgain = QStringLiteral("今後もこのﾒｯｾｰｼﾞを表示しますか。");
inline QString SizeDifferenceLine(qint64 expected, qint64 local)
{
    return QStringLiteral("ｴﾗｰ: ﾌｧｲﾙｻｲｽﾞが、ﾀﾞｳﾝﾛｰﾄﾞ元と先とで異なります。 (元=") + QString::number(expected)
           + QStringLiteral(":先=") + QString::number(local) + QStringLiteral(")") + kCrLf;
}
inline QString FailureBox(const QString &file)
{
    return file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました。") + kCrLf + kCrLf
           + QStringLiteral("ｲﾝﾀｰﾈｯﾄへの接続に問題がある可能性があります。") + kCrLf
           + QStringLiteral("ｲﾝﾀｰﾈｯﾄへの接続状況を確認し、再度ﾀﾞｳﾝﾛｰﾄﾞを実行してください。");
}
inline QString SpeedNotNumeric(const QString &value)
{
    return QStringLiteral("設定値が数値ではありません: [mainte] ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度=") + value;
}
inline const QString kNoSetupPath = QStringLiteral("セットアップフォルダが設定されていません: [setup] path");
// The FTP server mishandled commands sent ahead of a transfer: the rest of the session
// goes one command at a time. `why` is the FTP component's own description.
inline QString PipeliningStopped(const QString &why)
{
    return QStringLiteral("以後このサーバーへはコマンドを先送りしません: ") + why + QStringLiteral("\r\n");
}
// A download that goes on from the bytes an earlier attempt or run left.
inline QString ResumeLine(const QString &path, qint64 offset)
{
    return QStringLiteral("続きから取得します: ") + path + QStringLiteral(" (") + QString::number(offset)
           + QStringLiteral(" バイトから)\r\n");
}
inline QString CannotReplaceLine(const QString &path)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral("を置き換えられません") + kCrLf;
}
inline QString OutsideDownloadFolderLine(const QString &path)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral("はﾀﾞｳﾝﾛｰﾄﾞﾌｫﾙﾀﾞの外を指しているため処理しません") + kCrLf;
}
// A row whose target is one of the program's own files in the download folder.
inline QString ProgramFileLine(const QString &path)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral("はﾌﾟﾛｸﾞﾗﾑが使用するﾌｧｲﾙのため処理しません") + kCrLf;
}
inline QString CannotMakeFolderLine(const QString &folder)
{
    return QStringLiteral("ｴﾗｰ: ") + folder + QStringLiteral("フォルダを作成できませんでした") + kCrLf;
}
inline QString OutsideLanFolderLine(const QString &path)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral("はLANﾌｫﾙﾀﾞの外を指しているため処理しません") + kCrLf;
}
inline const QString kStartLine = QStringLiteral("DL開始: ");
inline const QString kCancelledLine = QStringLiteral("ｷｬﾝｾﾙ: 中止ﾎﾞﾀﾝがｸﾘｯｸされました。") + kCrLf;
inline QString InterruptedByCancel(const QString &file)
{
    return QStringLiteral("DL中断: ") + file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞ中に中止されました");
}
inline QString InterruptedByFailure(const QString &file)
{
    return QStringLiteral("DL中断: ") + file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました");
}
inline const QString kEnd = QStringLiteral("DL終了");

// ---- completion ----
inline const QString kShutdownNotice =
    QStringLiteral("30秒後に自動的にｼｬｯﾄﾀﾞｳﾝします。ｼｬｯﾄﾀﾞｳﾝしない場合は[中止]ﾎﾞﾀﾝをｸﾘｯｸしてください。");
inline const QString kRestartQuestion = QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞが完了しました。再起動しますか。");

// ---- list-copy upload ----
inline const QString kLogoutFailed = QStringLiteral("ログアウトに失敗しました。");
inline const QString kNoInternet = QStringLiteral("インターネット環境がありません。処理を中止します。");
inline const QString kAllStopFlag = QStringLiteral("サイトにallteishi.txtがあり自動で削除できませんでした。調査が必要です。");
inline QString LineTooSlow(qint32 speed, qint32 minimum)
{
    return QStringLiteral("回線速度が不十分です。処理を中止します。測定速度：") + QString::number(speed)
           + QStringLiteral("最低速度：") + QString::number(minimum);
}
inline const QString kUploadLoginFailed = QStringLiteral("アップロード時のログインに失敗しました。終了します。");
inline QString UploadSizeMismatch(qint64 local, qint64 stored)
{
    return QStringLiteral("JXｻｰﾊﾞｰ上のﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。JXｻｰﾊﾞｰ") + QString::number(local)
           + QStringLiteral("ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ") + QString::number(stored);
}
inline const QString kUploadLogoutFailed = QStringLiteral("アップロード時のログアウト失敗しました。");
inline QString UploadInterrupted(const QString &file, bool cancelled)
{
    return QStringLiteral("UL中断: ") + file
           + (cancelled ? QStringLiteral("のｱｯﾌﾟﾛｰﾄﾞ中に中止されました")
                        : QStringLiteral("のｱｯﾌﾟﾛｰﾄﾞに失敗したため中断しました"));
}
inline const QString kUploadEnd = QStringLiteral("UL終了 ");

}  // namespace qvn::installtext
