/*
 * Local file work for the runs: existence checks, folder creation, size and time lookups, INI and
 * connection-string reading, and copies that replace a destination. Each copy goes through
 * copyChunked, which writes into a QSaveFile and commits it only when the whole source was read.
 * CopyLocalFile adds window progress, log lines, cancellation and a size limit on top of it. It
 * turns a failed copy into the error numbers of classify, or into kCopyTooLarge or kCopyCancelled.
 */
#include "common/localfiles.h"

#include "platform/crypto/sha256.h"

#include "base/rounding.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/profile.h"
#include "base/runerror.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <QDir>

#include <cstdio>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>

namespace qvn {
namespace {

QString withoutTrailingSeparator(QString p)
{
    // Keeps a lone "/" so that the root stays a path; "a//" becomes "a".
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// Error numbers and descriptions of a failed copy, in the numbering the log lines and
// the callers have always used.
struct CopyFailure { qint16 number; QString description; };

CopyFailure classify(QFileDevice::FileError error, const QString &source, const QString &destination)
{
    // The order matters: a missing source gives 53 whatever the file error was, and a missing
    // destination folder gives 76, before the error itself is looked at.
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
    // Any other file error, such as a read error or a failed commit, is reported as 57.
    default:
        return {57, QStringLiteral("デバイス I/O エラーです。")};
    }
}

}  // namespace

namespace {

// How a chunked copy ended when the file system itself did not fail.
enum class CopyStop { Done, TooLarge, Cancelled };

constexpr qint64 kCopyChunk = 256 * 1024;
constexpr int kCopyYieldMs = 100;

// Copies into a temporary file beside the destination and renames it over the old one,
// so that a failed copy (missing source, full disk, a source beyond maxBytes, a cancel)
// never destroys the old file. betweenChunks runs after each chunk; returning false
// cancels the copy.
QFileDevice::FileError copyChunked(const QString &source, const QString &destination, qint64 maxBytes,
                                   const std::function<bool()> &betweenChunks, CopyStop &stop,
                                   Sha256 *digest = nullptr)
{
    // The stop reason is reset first, so a file-system failure always leaves it at Done and
    // callers can tell the two kinds of failure apart.
    stop = CopyStop::Done;
    if (digest)
        digest->reset();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.error() == QFileDevice::NoError ? QFileDevice::OpenError : in.error();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return out.error() == QFileDevice::NoError ? QFileDevice::OpenError : out.error();
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            // cancelWriting drops the temporary file, so the old destination stays as it was.
            out.cancelWriting();
            return QFileDevice::ReadError;
        }
        if (n == 0)
            break;
        total += n;
        // A negative maxBytes means no limit. With maxBytes 100 and a first read of 256 bytes,
        // total is 256 > 100, so nothing is written and the stop is TooLarge.
        if (maxBytes >= 0 && total > maxBytes) {
            // A source that never ends (a device, a pipe) or grew past the size it
            // should have: nothing more is read.
            out.cancelWriting();
            stop = CopyStop::TooLarge;
            return QFileDevice::NoError;
        }
        if (out.write(buffer.constData(), n) != n) {
            const auto e = out.error();
            out.cancelWriting();
            return e == QFileDevice::NoError ? QFileDevice::WriteError : e;
        }
        // The digest covers exactly the bytes written, so it only matches the destination when the
        // copy commits.
        if (digest)
            digest->add(buffer.constData(), n);
        if (betweenChunks && !betweenChunks()) {
            out.cancelWriting();
            stop = CopyStop::Cancelled;
            return QFileDevice::NoError;
        }
    }
    // The copy takes the source's permissions before the temporary file is renamed into place.
    out.setPermissions(in.permissions());
    if (!out.commit())
        return out.error() == QFileDevice::NoError ? QFileDevice::WriteError : out.error();
    return QFileDevice::NoError;
}

}  // namespace

QFileDevice::FileError CopyFileReplacing(const QString &source, const QString &destination)
{
    CopyStop stop;
    // With no limit and no callback, stop can only stay Done here, so NoError means the file was
    // copied.
    return copyChunked(source, destination, -1, {}, stop);
}

bool MoveFileReplacing(const QString &source, const QString &destination)
{
    // Returns true only when the rename call reports success.
    return std::rename(QFile::encodeName(nativePath(source)).constData(),
                       QFile::encodeName(nativePath(destination)).constData())
           == 0;
}

bool FileExists(const QString &path)
{
    // The path is normalized first, so a trailing separator does not change the answer.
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
        return true;
    // Mostly the folder is there already (every file of a folder asks again): one look.
    if (QFileInfo(p).isDir())
        return true;
    // Each prefix up to a separator, from the left, then the whole path.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        // Only the positions of separators and the end count. For "x/y", the prefixes made are "x"
        // and then "x/y".
        if (i < p.size() && p[i] != u'/')
            continue;
        const QString prefix = p.left(i);
        if (FolderExists(prefix))
            continue;
        // A prefix that is not there and cannot be made ends the walk; any folders made before it
        // stay.
        if (!QDir().mkdir(prefix))
            return false;
    }
    // A final look confirms the path really is a folder, for example when a prefix turned out to
    // be a file.
    return QFileInfo(p).isDir();
}

qint64 GetFileSize(const QString &path)
{
    const QFileInfo fi(nativePath(path));
    // A missing file raises RunError instead of returning a size of 0.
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

qint16 CopyLocalFile(D000F &window, const QString &source, const QString &destination, qint64 &size, qint64 maxBytes,
                     Sha256 *digest)
{
    const QString src = nativePath(source);
    const QString dst = nativePath(destination);
    window.lblCount.setCaption(QStringLiteral("0"));
    window.lblPercent.setCaption(QStringLiteral("0"));
    window.lblRate.setCaption(QStringLiteral("Wait ...."));
    // gStart holds the copy's start as whole seconds since midnight, rounded.
    window.gStart = roundToInt32(SecondsSinceMidnight());
    window.AddLog(QStringLiteral("ｺﾋﾟｰ開始: ") + destination + QStringLiteral("\r\n"));

    // The window stays responsive during a long copy, and its cancel button stops it.
    QElapsedTimer sinceYield;
    sinceYield.start();
    const auto betweenChunks = [&] {
        // Events run at most every 100 ms, so small chunks do not yield each time. A cancel is
        // still checked after every chunk.
        if (sinceYield.elapsed() >= kCopyYieldMs) {
            letPendingEventsRun();
            sinceYield.restart();
        }
        return !window.intCancel;
    };
    CopyStop stop;
    const QFileDevice::FileError error = copyChunked(src, dst, maxBytes, betweenChunks, stop, digest);
    if (error != QFileDevice::NoError || stop != CopyStop::Done) {
        CopyFailure f;
        if (stop == CopyStop::TooLarge)
            f = {kCopyTooLarge, QStringLiteral("コピー元が ") + QString::number(maxBytes) + QStringLiteral(" バイトを超えています。")};
        else if (stop == CopyStop::Cancelled)
            f = {kCopyCancelled, QStringLiteral("中止ボタンでコピーを中止しました。")};
        else
            f = classify(error, src, dst);
        window.AddLog(QStringLiteral("ｺﾋﾟｰｴﾗｰ: '") + QString::number(f.number) + QStringLiteral("' ") + f.description
                      + QStringLiteral("\r\n"));
        // On failure, size is left untouched and the nonzero number goes both to the log and to
        // the caller.
        return f.number;
    }
    letPendingEventsRun();
    // size is read from the destination after the commit, not taken from the bytes counted.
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
    // The key matches case-sensitively, only at the start of the string or right after a ";".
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
    // The value is set only when a ";" ends it. From "Server=a;Port=1;" the key Port gives "1",
    // but from "Port=1" the value stays empty.
    if (end >= 0)
        value = rest.left(end);
}

}  // namespace qvn
