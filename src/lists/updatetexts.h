#pragma once
#include "base/text.h"

#include <QString>

namespace qvn::updatetext {

// The log lines and box texts of the update check and the steps it calls (list merge,
// verification), exactly as users and outside checks see them.

// "login 失敗 1 " + host + user + password: which of the check's logins failed (1, 2, 3
// or 他 for a referenced list's site).
inline QString LoginFailed(const QString &which, const QString &who)
{
    return QStringLiteral("login 失敗 ") + which + QStringLiteral(" ") + who;
}
inline QString LogoutFailed(const QString &which, const QString &who)
{
    return QStringLiteral("logout 失敗 ") + which + QStringLiteral(" ") + who;
}
// The outcome line of one fetch: the result number, the source as the fetch names it,
// and success or failure.
inline QString DownloadLine(qint32 result, const QString &source)
{
    return QString::number(result) + source
           + (result == 0 ? QStringLiteral("からダウンロード成功") : QStringLiteral("からダウンロード失敗")) + kCrLf;
}
inline QString MissingFileLine(const QString &path) { return path + QStringLiteral("ファイルがありません。") + kCrLf; }
inline QString CannotCopyLine(const QString &path) { return path + QStringLiteral(" にコピーできませんでした。") + kCrLf; }
inline QString CannotReadLine(const QString &path, const QString &reason)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral(" を読めません: ") + reason + kCrLf;
}
inline QString ErrorLine(const QString &reason) { return QStringLiteral("ｴﾗｰ: ") + reason + kCrLf; }
inline QString CannotReplaceLine(const QString &path)
{
    return QStringLiteral("ｴﾗｰ: ") + path + QStringLiteral(" を置き換えられません。") + kCrLf;
}
inline QString CannotMakeDownloadFolder(const QString &folder)
{
    return QStringLiteral("ダウンロードフォルダを作れません: ") + folder;
}
// A local file name from the settings store that would leave the download folder.
inline QString BadLocalNameLine(const QString &key, const QString &name)
{
    return QStringLiteral("ｴﾗｰ: 設定 ") + key + QStringLiteral(" のﾌｧｲﾙ名 [") + name
           + QStringLiteral("] は使えません (\\ / .. を含められません)") + kCrLf;
}
inline const QString kNoNewList = QStringLiteral("ダウンロードされた構成ファイルが見つかりません");

}  // namespace qvn::updatetext
