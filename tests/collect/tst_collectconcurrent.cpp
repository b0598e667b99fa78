// Two maker's machines collecting the same customers' lists into one shared
// update-information database at the same time: two real qvn processes in collection mode
// (run mode 3), each in an installation of its own whose qvn.conf names the database, run
// side by side again and again. No row key may be there twice afterwards (NULL keys
// included), and the tables hold exactly the rows of one run.
#include "collect/infodb.h"
#include "platform/db/database.h"
#include "support/files.h"
#include "support/enginerows.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"
#include "lists/listdb.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {

constexpr int kCustomers = 8;     // lists of each kind
constexpr int kFileRows = 150;    // named file rows a list, besides the rows with NULL keys
constexpr int kRounds = 4;
const QStringList kEvents{QStringLiteral("チェック開始"), QStringLiteral("速度"), QStringLiteral("チェック終了"),
                          QStringLiteral("ダウンロード開始"), QStringLiteral("ダウンロード終了")};

// A customer's list: the five events and one without a name; file rows with names, and
// rows whose folder, name or both are NULL or empty.
void writeList(const QString &path, int customer)
{
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateListTables(*db);
    Transaction t(*db);
    for (const QString &e : kEvents)
        db->execute(QStringLiteral("INSERT INTO T001 (A000, D000, L000) VALUES (?, ?, ?)"),
                    {e, QStringLiteral("2026-12-07 09:00:00"), customer});
    db->execute(QStringLiteral("INSERT INTO T001 (A000, L000) VALUES (NULL, 1)"));
    const QList<QVariantList> oddKeys{{QVariant(), QVariant()}, {QString(""), QVariant()}, {QVariant(), QString("")},
                                      {QString(""), QString("")}, {QVariant(), QStringLiteral("a.dat")}};
    int n = 0;
    for (int i = 0; i < kFileRows; ++i)
        db->execute(QStringLiteral("INSERT INTO T000 (L000, M012, M013, M014, L001, L002, I000, I001) "
                                   "VALUES (?, 'prog/', ?, ?, ?, ?, 0, 2)"),
                    {++n, QStringLiteral("file%1.dat").arg(i), QStringLiteral("sub%1\\").arg(i % 5), i, i});
    for (const QVariantList &k : oddKeys)
        db->execute(QStringLiteral("INSERT INTO T000 (L000, M013, M014, L001) VALUES (?, ?, ?, 1)"), {++n, k[1], k[0]});
    t.commit();
}

const int kEventRowsPerList = 6;
const int kFileRowsPerList = kFileRows + 5;

qint64 count(Database &db, const QString &sql)
{
    auto rs = db.openRecordset(sql);
    return rs->eof() ? 0 : rs->field(QStringLiteral("n")).toLongLong();
}

}  // namespace

class TstCollectConcurrent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data() { EngineRows::addRows(); }

    void twoMachinesAtOnce()
    {
        QTemporaryDir dir;
        QString target;
        std::unique_ptr<PgServer> pg;
        if (!EngineRows::onPostgres()) {
            target = dir.filePath(QStringLiteral("更新情報.MDB"));
        } else {
            START_OWN_POSTGRES(pg, QStringLiteral("inhouse"), target);
        }
        CreateUpdateInfoDatabase(Workspace{}, target)->close();

        // The site refuses the login: the runs collect what their download folders hold.
        PyFtpServer site({QStringLiteral("--user"), QStringLiteral("jx-sv"), QStringLiteral("--password"),
                          QStringLiteral("other")});
        QVERIFY2(site.start(), qPrintable(site.error()));

        std::unique_ptr<Sandbox> machines[2];
        for (auto &m : machines) {
            m = std::make_unique<Sandbox>();
            QVERIFY(m->isValid());
            m->writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
            m->writeSysFile(QStringLiteral("qvn.conf"),
                            QStringLiteral("[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n[sites]\nhost0=127.0.0.1\n"
                                           "[ports]\nftp=%1\n[inhouse]\nupdate_info_db=%2\n")
                                .arg(site.port())
                                .arg(target)
                                .toUtf8());
            // The customer data file is there, so that no update check runs first.
            QVERIFY(writeFile(m->dload() + QStringLiteral("/qvp000123.dat"), "x"));
        }
        for (int c = 1; c <= kCustomers; ++c) {
            const QString first = machines[0]->dload() + QStringLiteral("/QV_%1.mdb").arg(c, 6, 10, QLatin1Char('0'));
            writeList(first, c);
            for (const QString &name : {QStringLiteral("QV_%1.mdb"), QStringLiteral("dload_%1.mdb")}) {
                const QString file = name.arg(c, 6, 10, QLatin1Char('0'));
                for (auto &m : machines) {
                    if (m->dload() + u'/' + file != first)
                        QVERIFY(QFile::copy(first, m->dload() + u'/' + file));
                }
            }
        }

        for (int round = 1; round <= kRounds; ++round) {
            QProcess runs[2];
            for (int i = 0; i < 2; ++i) {
                runs[i].setProcessEnvironment(machines[i]->environment());
                runs[i].setWorkingDirectory(machines[i]->base());
                runs[i].start(machines[i]->sys() + QStringLiteral("/qvn"), {QStringLiteral("3")});
            }
            for (int i = 0; i < 2; ++i) {
                QVERIFY(runs[i].waitForStarted(10000));
                runs[i].closeWriteChannel();
            }
            for (int i = 0; i < 2; ++i) {
                QVERIFY2(runs[i].waitForFinished(120000), "a collection did not finish");
                const QString err = QString::fromUtf8(runs[i].readAllStandardError());
                QVERIFY2(runs[i].exitStatus() == QProcess::NormalExit && runs[i].exitCode() == 0,
                         qPrintable(QStringLiteral("round %1 machine %2: %3 %4").arg(round).arg(i).arg(err, QString::fromUtf8(runs[i].readAllStandardOutput()).right(1500))));
                QVERIFY2(err.contains(QStringLiteral("ダウンロード情報の収集が終了しました。")), qPrintable(err));
            }
        }

        auto db = Database::open(Workspace{}, target, false, true, ListConnectString());
        for (const QString &table : {QStringLiteral("T000_QV"), QStringLiteral("T000_dload"), QStringLiteral("T001_QV"),
                                     QStringLiteral("T001_dload")}) {
            const bool files = table.startsWith(QStringLiteral("T000"));
            const QString key = files ? QStringLiteral("L010, A014, A013") : QStringLiteral("L010, A000");
            // GROUP BY puts NULL keys together: a repeated NULL key counts as a duplicate.
            QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM (SELECT %1 FROM %2 GROUP BY %1 HAVING count(*) > 1) d")
                                    .arg(key, table)),
                     0);
            QCOMPARE(count(*db, QStringLiteral("SELECT count(*) AS n FROM %1").arg(table)),
                     qint64(kCustomers) * (files ? kFileRowsPerList : kEventRowsPerList));
        }
    }
};

QTEST_GUILESS_MAIN(TstCollectConcurrent)
#include "tst_collectconcurrent.moc"
