/*
 * Whole-file helpers that turn every failure into a recorded test failure at the caller's line,
 * yet still return something the caller can go on with. writeFile returns false, readFile returns
 * a placeholder text, and fileHash hashes whatever readFile returned.
 */
#include "support/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace qvn::test {
namespace {

void fail(const QString &what, const QString &path, const QString &reason, const std::source_location &where)
{
    // The message reads "<what> <path>: <reason>", with the path in native separators. It is filed
    // against the caller's file and line, taken from the source_location default argument, not
    // against this file.
    QTest::qFail(qPrintable(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason)),
                 where.file_name(), int(where.line()));
}

}  // namespace

bool writeFile(const QString &path, const QByteArray &bytes, std::source_location where)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot make the folder of"), path, folder, where);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write"), path, f.errorString(), where);
        return false;
    }
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        fail(QStringLiteral("cannot write"), path, f.errorString(), where);
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path, std::source_location where)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read"), path, f.errorString(), where);
        return "<no file " + path.toUtf8() + '>';
    }
    return f.readAll();
}

QByteArray fileHash(const QString &path, std::source_location where)
{
    return QCryptographicHash::hash(readFile(path, where), QCryptographicHash::Sha256);
}

}  // namespace qvn::test
