// CopyLocalFile from a source without end: the size bound ends it, the cancel button
// ends it, and meanwhile the event loop keeps running.
#include "common/localfiles.h"
#include "platform/crypto/sha256.h"
#include "support/endlesssource.h"
#include "support/files.h"
#include "support/pyftpserver.h"
#include "window/d000f.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

class TstLocalCopyBounds : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString p(const QString &rel) const { return m_dir.filePath(rel); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void copy_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("cancel");  // the cancel button is pressed on the third tick of a 50 ms timer
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("errorLine");
        QTest::addRow("endless-past-bound") << true << qint64(1 << 20) << false << 62
                                            << QStringLiteral("ｺﾋﾟｰｴﾗｰ: '62' コピー元が 1048576 バイトを超えています。\r\n");
        QTest::addRow("endless-cancelled") << true << qint64(-1) << true << 18
                                           << QStringLiteral("ｺﾋﾟｰｴﾗｰ: '18' 中止ボタンでコピーを中止しました。\r\n");
        QTest::addRow("file-of-bound-size") << false << qint64(70000) << false << 0 << QString();
    }
    void copy()
    {
        QFETCH(bool, endless);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, cancel);
        QFETCH(int, result);
        QFETCH(QString, errorLine);
        const QString source = p(QStringLiteral("source"));
        const QString target = p(QStringLiteral("target.bin"));
        writeFile(target, "the copy before");
        std::unique_ptr<EndlessSource> pipe;
        const QByteArray content = patternBytes(70000, 2);
        if (endless) {
            pipe = std::make_unique<EndlessSource>(source);
            QVERIFY(pipe->isValid());
        } else {
            writeFile(source, content);
        }
        D000F w;
        int ticks = 0;  // a timer of the window's thread, to see that events still run
        QTimer tick;
        // Pressed from the timer, not at a fixed time: on a loaded machine ticks that fall
        // due together are delivered once, and the press must still come after three.
        connect(&tick, &QTimer::timeout, [&] {
            if (++ticks == 3 && cancel)
                w.cmdCancel_Click();
        });
        tick.start(50);
        // A copy that ignored its bound and the button would never end: the timer gives up.
        QTimer::singleShot(20000, &w, [&w] { w.cmdCancel_Click(); });
        QElapsedTimer clock;
        clock.start();
        qint64 size = -7;
        Sha256 digest;
        digest.add("left from before");
        QCOMPARE(int(CopyLocalFile(w, source, target, size, maxBytes, &digest)), result);
        QVERIFY(clock.elapsed() < 15000);
        if (result == 0) {
            QCOMPARE(size, qint64(content.size()));
            QCOMPARE(readFile(target), content);
            // Digested as it was copied: the copy's own bytes, nothing from before.
            QCOMPARE(digest.count(), size);
            QCOMPARE(digest.result(), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        } else {
            QCOMPARE(size, qint64(-7));
            QCOMPARE(readFile(target), QByteArray("the copy before"));
            QVERIFY2(w.txtLog().endsWith(errorLine), qPrintable(w.txtLog()));
        }
        if (cancel)
            QVERIFY(ticks >= 3);
        // No temporary file is left beside the target: only the source and the target.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstLocalCopyBounds)
#include "tst_localcopybounds.moc"
