// Local copies of 2 GiB and more: the verification compares their sizes with the
// list's as 64-bit numbers (a wrap into 32 bits could make a 4 GiB copy look complete)
// and records in the 32-bit column L002 the most it holds. The copies are sparse files.
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "update/verify.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace qvn;

namespace {
const QDateTime kDay(QDate(2026, 12, 1), QTime(9, 0));
constexpr qint64 kListSize = 1000;
constexpr qint64 kColumnMost = std::numeric_limits<qint32>::max();

// A list with one row for data\big.bin of kListSize bytes, state 0 and complete.
void makeList(const QString &path)
{
    QFile::remove(path);
    WriteListDatabase({{0, QStringLiteral("URL=h;UserName=u;Password=p;"), QStringLiteral("/www/"), QString(),
                        QStringLiteral("data\\"), QStringLiteral("big.bin"), kDay, qint32(kListSize)}},
                      QvnConfig{}.keyA, 0x3C, path, true);
    auto db = OpenListDatabase(Workspace{}, path);
    db->execute(QStringLiteral("UPDATE T000 SET I000=0, I001=2"));
    db->close();
}
}  // namespace

class TstLargeSizes : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.path() + QStringLiteral("/Dload/"); }

private slots:
    void verify_data()
    {
        QTest::addColumn<bool>("currentList");
        QTest::addColumn<qint64>("localSize");
        QTest::addColumn<qint64>("recorded");  // L002
        QTest::addColumn<int>("state");
        // 4 GiB + 1000 bytes would read as 1000 in 32 bits: the list's size.
        QTest::addRow("first-check") << false << (4LL << 30) + kListSize << kColumnMost << 3;
        QTest::addRow("wraps-to-list-size") << true << (4LL << 30) + kListSize << kColumnMost << 1;
        QTest::addRow("three-GiB") << true << (3LL << 30) << kColumnMost << 1;
        QTest::addRow("same-size") << true << kListSize << kListSize << 0;
    }
    void verify()
    {
        QFETCH(bool, currentList);
        QFETCH(qint64, localSize);
        QFETCH(qint64, recorded);
        QFETCH(int, state);
        QVERIFY(m_dir.isValid());
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder() + QStringLiteral("data")));
        QFile big(folder() + QStringLiteral("data/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(localSize));
        big.close();
        makeList(folder() + QStringLiteral("000123new.mdb"));
        if (currentList)
            makeList(folder() + QStringLiteral("000123.mdb"));
        Installation inst;
        inst.ProgramNo = 123;
        VerifyListFiles(inst, folder(), QStringLiteral("000123new.mdb"));
        auto db = OpenListDatabase(Workspace{}, folder() + QStringLiteral("000123new.mdb"));
        auto rs = db->openRecordset(QStringLiteral("T000"));
        QCOMPARE(rs->field(QStringLiteral("L002")).toLongLong(), recorded);
        QCOMPARE(rs->field(QStringLiteral("I000")).toInt(), state);
    }
};

QTEST_GUILESS_MAIN(TstLargeSizes)
#include "tst_largesizes.moc"
