// qvn-admin create-info-db and show-info: a database the collection run finds and
// accepts, never a replaced file, and one program number's rows with the two kinds of
// list apart.
#include "collect/infodb.h"
#include "platform/config.h"
#include "platform/database.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "update/listdb.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::fileHash;

namespace {

using Run = qvn::test::AdminRun;
Run admin(const QStringList &args) { return qvn::test::runAdmin(args); }

}  // namespace

class TstInfoDbAdmin : public QObject
{
    Q_OBJECT

private slots:
    void createThenShow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("JX/サポート課/更新情報.MDB"));
        const Run created = admin({QStringLiteral("create-info-db"), path});
        QCOMPARE(created.code, 0);

        // Where the collection run looks for it, with the share written in another case.
        QvnConfig config;
        config.inhouseServer = dir.path();
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("JX"), QStringLiteral("jx")));
        const UpdateInfoLocation where = LocateUpdateInfoDatabase(config);
        QVERIFY2(where.found, qPrintable(where.path));
        const QString found = dir.filePath(QStringLiteral("jx/サポート課/更新情報.MDB"));
        QCOMPARE(where.path, found);

        {
            auto db = OpenListDatabase(Workspace{}, found);
            auto rs = db->openRecordset(QStringLiteral("SELECT name FROM sqlite_master ORDER BY name"));
            QStringList names;
            for (; !rs->eof(); rs->moveNext())
                names << rs->field(QStringLiteral("name")).toString();
            QCOMPARE(names, (QStringList{"T000_QV", "T000_QV_key", "T000_dload", "T000_dload_key", "T001_QV",
                                         "T001_QV_key", "T001_dload", "T001_dload_key"}));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (123, '速度', 5000)"));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (456, '速度', 4560)"));
            db->execute(QStringLiteral("INSERT INTO T000_dload (L010, A014, A013, L002) VALUES (123, 'a\\', ?, 77)"),
                        {QStringLiteral("it's.dat")});
        }

        // An existing file is never replaced.
        const QByteArray before = fileHash(found);
        const Run again = admin({QStringLiteral("create-info-db"), found});
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(QStringLiteral("exists")), qPrintable(again.err));
        QCOMPARE(fileHash(found), before);

        const Run shown = admin({QStringLiteral("show-info"), found, QStringLiteral("123")});
        QCOMPARE(shown.code, 0);
        const QString out = shown.out;
        const qsizetype qvEvents = out.indexOf(QStringLiteral("T001_QV (1 rows)"));
        const qsizetype qvFiles = out.indexOf(QStringLiteral("T000_QV (0 rows)"));
        const qsizetype dlEvents = out.indexOf(QStringLiteral("T001_dload (0 rows)"));
        const qsizetype dlFiles = out.indexOf(QStringLiteral("T000_dload (1 rows)"));
        QVERIFY2(qvEvents >= 0 && qvEvents < qvFiles && qvFiles < dlEvents && dlEvents < dlFiles, qPrintable(out));
        QVERIFY2(out.indexOf(QStringLiteral("5000")) > qvEvents && out.indexOf(QStringLiteral("5000")) < qvFiles,
                 qPrintable(out));
        QVERIFY2(out.indexOf(QStringLiteral("it's.dat")) > dlFiles, qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("4560")), qPrintable(out));

        QCOMPARE(admin({QStringLiteral("show-info"), found, QStringLiteral("12x")}).code, 2);
        QCOMPARE(admin({QStringLiteral("show-info"), dir.filePath(QStringLiteral("none.MDB")), QStringLiteral("1")}).code, 1);
    }
};

QTEST_GUILESS_MAIN(TstInfoDbAdmin)
#include "tst_infodbadmin.moc"
