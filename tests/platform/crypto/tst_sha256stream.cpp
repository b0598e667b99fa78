// The SHA-256 stream a download feeds: fed in pieces of any size, read part way and fed
// on, started over, and a file's prefix added as a resumed download adds it; always the
// digest QCryptographicHash gives for the same bytes.
#include "platform/crypto/sha256.h"
#include "support/files.h"
#include "support/pyftpserver.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;

namespace {
QByteArray expected(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
}  // namespace

class TstSha256Stream : public QObject
{
    Q_OBJECT

private slots:
    void pieces_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("piece");
        QTest::addRow("empty") << qint64(0) << qint64(1);
        QTest::addRow("one-block-less-one") << qint64(63) << qint64(63);
        QTest::addRow("odd-pieces") << qint64(1000003) << qint64(4099);
        QTest::addRow("many-small") << qint64(300000) << qint64(7);
        QTest::addRow("one-large") << qint64(5 << 20) << qint64(5 << 20);
        // Past the point where the digest moves to its own thread: odd pieces across the
        // ring's slots, more than the ring holds, and one piece larger than the ring.
        QTest::addRow("background-odd-pieces") << qint64(21 << 20) + 333 << qint64(131071);
        QTest::addRow("background-one-piece") << qint64(12 << 20) << qint64(12 << 20);
    }
    void pieces()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, piece);
        const QByteArray bytes = test::patternBytes(total, 11);
        Sha256 h;
        h.add("something before the start");
        h.reset();
        QCOMPARE(h.count(), qint64(0));
        const qint64 half = total / 2;
        for (qint64 at = 0; at < total; at += piece) {
            h.add(bytes.constData() + at, std::min(piece, total - at));
            // A result part way does not disturb what follows.
            if (at <= half && half < at + piece)
                QCOMPARE(h.result(), expected(bytes.left(std::min(at + piece, total))));
        }
        QCOMPARE(h.count(), total);
        QCOMPARE(h.result(), expected(bytes));
        QCOMPARE(h.result(), expected(bytes));  // asked twice: the same
    }

    // A digest that went to its own thread starts over cleanly and serves a second input.
    void backgroundReset()
    {
        const QByteArray first = test::patternBytes(9 << 20, 3), second = test::patternBytes(6 << 20, 4);
        Sha256 h;
        for (qsizetype at = 0; at < first.size(); at += 100000)
            h.add(first.constData() + at, std::min<qsizetype>(100000, first.size() - at));
        h.reset();
        h.add(second);
        QCOMPARE(h.count(), qint64(second.size()));
        QCOMPARE(h.result(), expected(second));
    }

    // The part of a file a resumed download starts with; a file shorter than asked fails.
    void filePrefix_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addRow("none") << qint64(0) << true;
        QTest::addRow("past-a-megabyte") << qint64((1 << 20) + 17) << true;
        QTest::addRow("whole-file") << qint64(3 << 20) << true;
        QTest::addRow("more-than-the-file") << qint64((3 << 20) + 1) << false;
    }
    void filePrefix()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QByteArray content = test::patternBytes(3 << 20, 5);
        const QString path = dir.filePath(QStringLiteral("part.bin"));
        QVERIFY(test::writeFile(path, content));
        Sha256 h;
        QCOMPARE(h.addFilePrefix(path, bytes), ok);
        if (ok) {
            h.add("and on");
            QCOMPARE(h.count(), bytes + 6);
            QCOMPARE(h.result(), expected(content.left(bytes) + "and on"));
        }
    }
};

QTEST_GUILESS_MAIN(TstSha256Stream)
#include "tst_sha256stream.moc"
