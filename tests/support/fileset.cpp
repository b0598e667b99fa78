/*
 * Writes a benchmark file set: one folder under base holding count files named folder plus a
 * four-digit zero-padded index. Each file is filled by repeating one pattern chunk of at most 1
 * MiB.
 */
#include "support/fileset.h"

#include "support/pyftpserver.h"

#include <QDir>
#include <QFile>

namespace qvn::test {

FileSet MakeFileSet(const QString &base, const QString &folder, int count, qint64 size, QString *failed)
{
    FileSet set{folder, {}, size};
    QDir().mkpath(base + u'/' + folder);
    const QByteArray chunk = patternBytes(qMin<qint64>(size, 1 << 20), count);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1%2.dat").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        QFile f(base + u'/' + folder + u'/' + name);
        if (!f.open(QIODevice::WriteOnly)) {
            *failed = f.fileName();
            return {folder, {}, size};
        }
        // The chunks fill the size exactly: 2.5 MiB with a 1 MiB chunk writes 1, 1 and 0.5 MiB. A
        // size of 0 leaves each file empty.
        for (qint64 left = size; left > 0; left -= chunk.size())
            f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
        set.names << name;
    }
    return set;
}

}  // namespace qvn::test
