// The SHA-256 stream a download feeds: fed in pieces of any size, read part way and fed
// on, started over, and a file's prefix added as a resumed download adds it; always the
// digest QCryptographicHash gives for the same bytes.
#include "platform/crypto/sha256.h"
#include "support/files.h"
#include "support/pyftpserver.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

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
    // Each size fed three ways: copied in with add(), read straight into room() and
    // committed (as a download does), and the two alternating, with a room taken and left
    // unused before each add().
    void pieces_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("piece");
        QTest::addColumn<QString>("feed");
        const struct
        {
            const char *name;
            qint64 total, piece;
        } sizes[] = {
            {"empty", 0, 1},
            {"one-block-less-one", 63, 63},
            {"odd-pieces", 1000003, 4099},
            {"many-small", 300000, 7},
            {"one-large", 5 << 20, 5 << 20},
            // Past the point where the digest moves to its own thread: odd pieces across
            // the ring's slots, more than the ring holds, and one piece larger than the ring.
            {"background-odd-pieces", (qint64(21) << 20) + 333, 131071},
            {"background-one-piece", 12 << 20, 12 << 20},
        };
        for (const auto &size : sizes)
            for (const char *feed : {"add", "room", "mixed"})
                QTest::addRow("%s-%s", size.name, feed) << size.total << size.piece << QString::fromLatin1(feed);
    }
    void pieces()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, piece);
        QFETCH(QString, feed);
        const QByteArray bytes = test::patternBytes(total, 11);
        Sha256 h;
        h.add("something before the start");
        h.reset();
        QCOMPARE(h.count(), qint64(0));
        const qint64 half = total / 2;
        int step = 0;
        for (qint64 at = 0; at < total; at += piece, ++step) {
            const char *from = bytes.constData() + at;
            qint64 left = std::min(piece, total - at);
            const bool viaRoom = feed == u"room" || (feed == u"mixed" && step % 2 == 0);
            if (viaRoom) {
                // The room may be smaller than asked: a reader then reads again.
                while (left > 0) {
                    qint64 room = 0;
                    char *into = h.room(left, room);
                    QVERIFY(room >= 1 && room <= left);
                    std::memcpy(into, from, size_t(room));
                    h.commit(room);
                    from += room;
                    left -= room;
                }
            } else {
                if (feed == u"mixed") {
                    qint64 room = 0;
                    std::memset(h.room(left, room), 0x5a, size_t(room));  // taken, never committed
                }
                h.add(from, left);
            }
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
