#include "common/localfiles.h"

#include "base/rounding.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/runerror.h"
#include "platform/yield.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qvn {
namespace {

QString withoutTrailingSeparator(QString p)
{
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// Error numbers and descriptions of a failed copy, in the numbering the log lines and
// the callers have always used.
struct CopyFailure { qint16 number; QString description; };

CopyFailure classify(QFileDevice::FileError error, const QString &source, const QString &destination)
{
    if (!QFileInfo::exists(source))
        return {53, QStringLiteral("ファイルが見つかりません。")};
    if (!QFileInfo(QFileInfo(destination).absolutePath()).isDir())
        return {76, QStringLiteral("パスが見つかりません。")};
    switch (error) {
    case QFileDevice::PermissionsError:
    case QFileDevice::OpenError:
        return {70, QStringLiteral("書き込みできません。")};
    case QFileDevice::ResourceError:
    case QFileDevice::WriteError:
        return {61, QStringLiteral("ディスクの空き容量が不足しています。")};
    default:
        return {57, QStringLiteral("デバイス I/O エラーです。")};
    }
}

}  // namespace

QFileDevice::FileError CopyFileReplacing(const QString &source, const QString &destination)
{
    // Copy into a temporary file beside the destination and rename it over the old one,
    // so that a failed copy (missing source, full disk) never destroys the old file.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.error() == QFileDevice::NoError ? QFileDevice::OpenError : in.error();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return out.error() == QFileDevice::NoError ? QFileDevice::OpenError : out.error();
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.cancelWriting();
            return QFileDevice::ReadError;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            const auto e = out.error();
            out.cancelWriting();
            return e == QFileDevice::NoError ? QFileDevice::WriteError : e;
        }
    }
    out.setPermissions(in.permissions());
    if (!out.commit())
        return out.error() == QFileDevice::NoError ? QFileDevice::WriteError : out.error();
    return QFileDevice::NoError;
}

bool FileExists(const QString &path)
{
    return findEntry(withoutTrailingSeparator(nativePath(path)), false);
}

bool FolderExists(const QString &path)
{
    return findEntry(withoutTrailingSeparator(nativePath(path)), true);
}

bool CreateFolderPath(const QString &path)
{
    const QString p = withoutTrailingSeparator(nativePath(path));
    if (p.isEmpty())
        return false;
    // Each prefix up to a separator, from the left, then the whole path.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != u'/')
            continue;
        const QString prefix = p.left(i);
        if (FolderExists(prefix))
            continue;
        if (!QDir().mkdir(prefix))
            return true;
    }
    return !QFileInfo(p).isDir();
}

qint64 GetFileSize(const QString &path)
{
    const QFileInfo fi(nativePath(path));
    if (!fi.exists())
        throw RunError(QStringLiteral("ファイルが見つかりません: ") + path);
    return fi.size();
}

QDateTime GetFileModified(const QString &path)
{
    const QFileInfo fi(nativePath(path));
    if (!fi.exists())
        throw RunError(QStringLiteral("ファイルが見つかりません: ") + path);
    return fi.lastModified();
}

qint16 CopyLocalFile(D000F &window, const QString &source, const QString &destination, qint64 &size)
{
    const QString src = nativePath(source);
    const QString dst = nativePath(destination);
    window.lblCount.setCaption(QStringLiteral("0"));
    window.lblPercent.setCaption(QStringLiteral("0"));
    window.lblRate.setCaption(QStringLiteral("Wait ...."));
    window.gStart = roundToInt32(SecondsSinceMidnight());
    window.AddLog(QStringLiteral("ｺﾋﾟｰ開始: ") + destination + QStringLiteral("\r\n"));

    const QFileDevice::FileError error = CopyFileReplacing(src, dst);
    const bool ok = error == QFileDevice::NoError;
    if (!ok) {
        const CopyFailure f = classify(error, src, dst);
        window.AddLog(QStringLiteral("ｺﾋﾟｰｴﾗｰ: '") + QString::number(f.number) + QStringLiteral("' ") + f.description
                      + QStringLiteral("\r\n"));
        return f.number;
    }
    yieldToEventLoop();
    size = QFileInfo(dst).size();
    window.AddLog(QStringLiteral("ｺﾋﾟｰ終了: ") + destination + QStringLiteral(" (") + QString::number(size)
                  + QStringLiteral(")\r\n"));
    return 0;
}

QString ReadIniString(const QString &section, const QString &key, const QString &defaultValue, const QString &path)
{
    return GetPrivateProfileString(section, key, defaultValue, nativePath(path));
}

void GetConnField(const QString &connection, const QString &key, QString &value)
{
    value.clear();
    const QString head = key + QStringLiteral("=");
    QString rest;
    if (connection.startsWith(head)) {
        rest = connection.mid(head.size());
    } else {
        const QString inner = QStringLiteral(";") + head;
        const qsizetype at = connection.indexOf(inner);
        if (at < 0)
            return;
        rest = connection.mid(at + inner.size());
    }
    const qsizetype end = rest.indexOf(u';');
    if (end >= 0)
        value = rest.left(end);
}

}  // namespace qvn
