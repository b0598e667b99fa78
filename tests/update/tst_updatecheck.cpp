// The update check from end to end against two local rental hosts (FTP and HTTP).
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "common/unscramble.h"
#include "platform/os/clock.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/ftpclient.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/updatesites.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "update/updatecheck.h"
#include "window/d000f.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

// Second key byte for the list and maintenance files built here; it has the same value as the "3C"
// KeyByteText that init gives the installation, so files written with it and keyA match the
// installation under test.
constexpr quint8 kKeyB = 0x3C;



// Builds the connection text used in manifest rows and maintenance entries; the log lines checked
// below show it as host, user and password run together.
QString conn(const QString &host, const QString &user, const QString &password)
{
    return MakeConnectionText(host, user, password);
}

// A list database file's bytes with the given rows (name, size).
QByteArray listBytes(const QString &scratch, const QList<ManifestRow> &rows)
{
    // Removes the scratch file first so each call starts with no database at that path, and the
    // bytes read back hold only the given rows.
    QFile::remove(scratch);
    // Writes with the default config's keyA and kKeyB, the same pair the redirection tests pass to
    // MainteText.
    WriteListDatabase(rows, QvnConfig{}.keyA, kKeyB, scratch, true);
    return readFile(scratch);
}

ManifestRow fileRow(const QString &name, qint32 size, const QString &connection = QString())
{
    return ManifestRow{0, connection.isEmpty() ? conn("127.0.0.1", "qvn", "secret") : connection,
                       QStringLiteral("/www/files"), QString(), QStringLiteral("data\\"), name,
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0)), size};
}

// A size-0 row naming list.txt in another folder; referencedLists shows such a row being replaced
// by the rows of the 000123.mdb fetched from that folder, the row itself dropping out.
ManifestRow referenceRow(const QString &connection, const QString &folder)
{
    return ManifestRow{0, connection, folder, QString(), QString(), QStringLiteral("list.txt"),
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0)), 0};
}

}  // namespace

// Each slot starts local FTP and HTTP hosts through UpdateSites, fills them, runs UpdateCheck
// against m_inst, then checks the result code in the settings, the log box text and the files left
// locally and on the hosts.
class TstUpdateCheck : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Installation m_inst;  // made afresh for each test
    QString base() const { return m_dir.path() + QStringLiteral("/base"); }
    QString dload() const { return base() + QStringLiteral("/Dload/"); }
    QString scratch() const { return m_dir.path() + QStringLiteral("/scratch.mdb"); }
    // The current list's name is ProgramNo 123 in six digits, matching the 000123.mdb that
    // populate puts on the hosts.
    QString currentList() const { return dload() + QStringLiteral("000123.mdb"); }
    QString result() const { return GetSetting(m_inst.SettingsApp(), "mainte", "dload", "<none>"); }

    // Runs the check with a window whose FTP control goes to the sites' port.
    QString run(UpdateSites &sites, int mode)
    {
        // Configure comes first so the hosts and ports reach m_inst.config before UpdateCheck
        // reads it.
        sites.configure(m_inst.config);
        D000F w;
        auto *ftp = new FtpClient;
        // The FTP client must use the sites' port, not the standard one, or every FTP step would
        // go to no server.
        ftp->Port = sites.ftpPort();
        w.setFtp(ftp);
        // Mode 10 runs the window in run mode 2; every other mode passes through, e.g. 7 stays 7.
        w.intRunmode = qint16(mode == 10 ? 2 : mode);
        UpdateCheck(m_inst, w, mode);
        // The log box text is what the tests search for login replies and download lines.
        return w.txtLog();
    }

    // The standard site: both hosts with a test file and the list under www/dload/.
    void populate(UpdateSites &sites, const QList<ManifestRow> &rows = {})
    {
        // Without rows the list holds just a.txt of size 10.
        const QByteArray list = listBytes(scratch(), rows.isEmpty() ? QList<ManifestRow>{fileRow("a.txt", 10)} : rows);
        for (int h = 1; h <= 2; ++h) {
            // Each host's www test file names version 2013.911.1; the "same" updater row shows
            // that this version raises no update.
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
            sites.ftp(h).writeFile(QStringLiteral("www/dload/000123.mdb"), list);
            // The data differs per host so a test can tell which host served it: "customer data 1"
            // means host 1.
            sites.ftp(h).writeFile(QStringLiteral("www/dload/qvp000123.dat"), "customer data " + QByteArray::number(h));
        }
        // Host 2's check reads apps/itest.txt; no-test-file-anywhere removes exactly this file and
        // host 1's www copy to leave neither host with a test file it reads.
        sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
    }

    // Counts rows of a table in a downloaded list, opened through the installation's workspace so
    // the installation's keys apply.
    int rowCount(const QString &path, const QString &table = QStringLiteral("T000"))
    {
        auto db = OpenListDatabase(m_inst.DbWorkspace, path);
        return db->openRecordset(table)->recordCount();
    }

private slots:
    // Settings go under XDG_CONFIG_HOME, so pointing it into the temporary folder keeps every
    // SaveSetting and GetSetting away from the user's own settings.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
        QDir().mkpath(base() + QStringLiteral("/sys"));
    }

    void init()
    {
        // A fresh installation, an empty download folder, cleared settings and an empty sys folder
        // make each test independent; leftover updaters, logs or reports would otherwise satisfy
        // or break later checks.
        m_inst = Installation{};
        m_inst.AppPath = base() + QStringLiteral("/sys");
        m_inst.ProgramNo = 123;
        m_inst.KeyByteText = QStringLiteral("3C");
        m_inst.RegPrefix = QStringLiteral("T");
        m_inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(m_inst.AppPath));
        QDir(dload()).removeRecursively();
        QDir(m_dir.path() + QStringLiteral("/cfg")).removeRecursively();
        for (const QString &f : QDir(m_inst.AppPath).entryList(QDir::Files))
            QFile::remove(m_inst.AppPath + QStringLiteral("/") + f);
    }

    // DLList chooses the transport for the list: an empty value and upper-case "FTP" both give the
    // HTTP line, and only lower-case "ftp" gives the FTP line, where host, user, password and path
    // run together.
    void listByHttpAndFtp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line");
        QTest::addRow("http") << "" << "0 http://127.0.0.1/dload/000123.mdbからダウンロード成功\r\n";
        QTest::addRow("ftp-upper-case-is-http") << "FTP" << "0 http://127.0.0.1/dload/000123.mdbからダウンロード成功\r\n";
        QTest::addRow("ftp") << "ftp" << "0127.0.0.1jx-isv0147qhn615wz/www/dload/000123.mdbからダウンロード成功\r\n";
    }
    void listByHttpAndFtp()
    {
        QFETCH(QString, how);
        QFETCH(QString, line);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites, {fileRow("a.txt", 10), fileRow("b.txt", 20)});
        SaveSetting(m_inst.SettingsApp(), "INI", "DLList", how);
        // Mode 1 is the full check: site test, list fetch, event stamping, report upload and the
        // log file.
        const QString log = run(sites, 1);
        QVERIFY2(log.contains(line), qPrintable(log));
        QCOMPARE(result(), QStringLiteral("1"));
        // SiteIndex 1 records that the first host served the list.
        QCOMPARE(m_inst.SiteIndex, qint16(1));
        QCOMPARE(rowCount(currentList()), 2);
        // The new list replaces the current one, so no 000123new.mdb is left beside it.
        QVERIFY(!QFile::exists(dload() + QStringLiteral("000123new.mdb")));
        // The events of the check were stamped into the new list.
        auto db = OpenListDatabase(m_inst.DbWorkspace, currentList());
        QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000='速度'"))->recordCount(), 1);
        // Two T000 rows with I000=3 match the two file rows given to populate.
        QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE I000=3"))->recordCount(), 2);
        db->close();
        // The environment report went to the site root and the flag is back at 0.
        QCOMPARE(QDir(sites.ftp(1).path("www")).entryList({QStringLiteral("000123-*.dat")}).size(), 1);
        QCOMPARE(GetSetting(m_inst.SettingsApp(), "INI", "DL状況UpLoad"), QStringLiteral("0"));
        // The whole log box went to the day's download log.
        const QByteArray logFile = readFile(dload() + Now().toString(QStringLiteral("yyMMdd")) + QStringLiteral("Download.Log"));
        QVERIFY(logFile.contains("000123.mdb"));
    }

    // Setup 0 puts allteishi.txt on host 1, 1 refuses every login, 2 removes the test files the
    // hosts are checked with, and 3 sets a minimum speed no line can meet; the expected codes are
    // 6, 2, 5 and 4.
    void outcomesBeforeTheFetch_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("expected");
        QTest::addRow("stop-flag") << 0 << "6";
        QTest::addRow("both-logins-fail") << 1 << "2";
        QTest::addRow("no-test-file-anywhere") << 2 << "5";
        QTest::addRow("line-too-slow") << 3 << "4";
    }
    void outcomesBeforeTheFetch()
    {
        QFETCH(int, setup);
        QFETCH(QString, expected);
        UpdateSites::Options options;
        // Only setup 1 starts the sites refusing logins.
        options.acceptLogins = setup != 1;
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        // Placeholder bytes that each early outcome must leave as they are, with no new list
        // written and no report uploaded.
        writeFile(currentList(), "the current list");
        if (setup == 0)
            sites.ftp(1).writeFile(QStringLiteral("www/allteishi.txt"), "");
        if (setup == 2) {
            QFile::remove(sites.ftp(1).path("www/itest.txt"));
            QFile::remove(sites.ftp(2).path("apps/itest.txt"));
        }
        if (setup == 3)
            SaveSetting(m_inst.SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "2147483647");
        run(sites, 1);
        QCOMPARE(result(), expected);
        QCOMPARE(readFile(currentList()), QByteArray("the current list"));
        QVERIFY(!QFile::exists(dload() + QStringLiteral("000123new.mdb")));
        QCOMPARE(QDir(sites.ftp(1).path("www")).entryList({QStringLiteral("000123-*.dat")}).size(), 0);
    }

    void secondHostWhenFirstFailsItsCheck()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        // Host 1 now fails its check, so the loop moves on: SiteIndex becomes 2 and the list comes
        // from 127.0.0.2.
        QFile::remove(sites.ftp(1).path("www/itest.txt"));  // host 1: the check gives -550
        const QString log = run(sites, 1);
        QCOMPARE(result(), QStringLiteral("1"));
        QCOMPARE(m_inst.SiteIndex, qint16(2));
        QVERIFY2(log.contains(QStringLiteral("0 http://127.0.0.2/dload/000123.mdbからダウンロード成功")), qPrintable(log));
    }

    void loginAgainAfterTheCheck()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        // DL再度LOGIN=1 asks for a second login after the site check; the log must then hold exactly
        // two "230 " replies and no failed login.
        SaveSetting(m_inst.SettingsApp(), "INI", "DL再度LOGIN", "1");
        const QString log = run(sites, 1);
        QCOMPARE(result(), QStringLiteral("1"));
        QCOMPARE(log.count(QStringLiteral("230 ")), 2);  // the site loop's login and the second one
        QVERIFY(!log.contains(QStringLiteral("失敗 1")));
    }

    void lettersInTheMinimumAreNoMinimum()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        // A minimum that is not a number is treated as no minimum, so the check still ends with 1.
        SaveSetting(m_inst.SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "fast");
        run(sites, 1);
        QCOMPARE(result(), QStringLiteral("1"));
    }

    // Versions are compared as text against 2013.911.1: "2013.911.10" and "2013.911.1a" share that
    // prefix and are longer, so they sort after it, while "2013.1000.0" differs at the sixth
    // character, '1' below '9', so it sorts before. "newer-but-missing" is newer, but no
    // qvn_update.exe is on the site, so the result stays 1.
    void updater_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("onSite");
        QTest::addColumn<QString>("expected");
        QTest::addRow("newer") << "2013.911.2" << true << "9";
        QTest::addRow("newer-by-text") << "2013.911.10" << true << "9";
        QTest::addRow("letters-sort-after") << "2013.911.1a" << true << "9";
        QTest::addRow("same") << "2013.911.1" << true << "1";
        QTest::addRow("numerically-newer-sorts-before") << "2013.1000.0" << true << "1";
        QTest::addRow("no-version") << "" << true << "1";
        QTest::addRow("newer-but-missing") << "2014.1.1" << false << "1";
    }
    void updater()
    {
        QFETCH(QString, published);
        QFETCH(bool, onSite);
        QFETCH(QString, expected);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"),
                               published.isEmpty() ? QByteArray("[mainte]\r\n")
                                                   : "[mainte]\r\nqvn_version=" + published.toLatin1() + "\r\n");
        if (onSite)
            sites.ftp(1).writeFile(QStringLiteral("www/qvn_update.exe"), "new updater");
        run(sites, 1);
        QCOMPARE(result(), expected);
        const QString updater = m_inst.AppPath + QStringLiteral("/qvn_update.exe");
        // The updater is written to AppPath only when the result is 9.
        QCOMPARE(QFile::exists(updater), expected == u"9");
        if (expected == u"9") {
            QCOMPARE(readFile(updater), QByteArray("new updater"));
            // On 9 the check stops after fetching the updater, so no list is fetched and the day's
            // log goes to AppPath rather than the download folder.
            QVERIFY(!QFile::exists(currentList()));  // nothing else was done
            QVERIFY(QFile::exists(m_inst.AppPath + QStringLiteral("/") + Now().toString(QStringLiteral("yyMMdd"))
                                  + QStringLiteral("Download.Log")));
        } else {
            QVERIFY(QFile::exists(currentList()));
        }
    }

    void environmentReportFlag()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        writeFile(m_inst.AppPath + QStringLiteral("/000123-26_12_06-10_00_00.dat"), "old");
        writeFile(m_inst.AppPath + QStringLiteral("/000123abc.dat"), "old");
        // With DL状況UpLoad at 1 no report is uploaded and the old .dat files in AppPath stay.
        SaveSetting(m_inst.SettingsApp(), "INI", "DL状況UpLoad", "1");
        run(sites, 1);
        QCOMPARE(QDir(sites.ftp(1).path("www")).entryList({QStringLiteral("000123-*.dat")}).size(), 0);
        QVERIFY(QFile::exists(m_inst.AppPath + QStringLiteral("/000123abc.dat")));  // nothing deleted either

        SaveSetting(m_inst.SettingsApp(), "INI", "DL状況UpLoad", "0");
        run(sites, 1);
        const QStringList reports = QDir(sites.ftp(1).path("www")).entryList({QStringLiteral("000123-*.dat")});
        QCOMPARE(reports.size(), 1);
        // After the run with 0, AppPath's only 000123*.dat file is the new report, so both older
        // files were removed on that run.
        QCOMPARE(QDir(m_inst.AppPath).entryList({QStringLiteral("000123*.dat")}), reports);
        // The uploaded report holds a section header in the bytes shown and the version line from
        // the site's test file.
        QCOMPARE(sites.ftp(1).readFile(QStringLiteral("www/") + reports[0]),
                 QByteArray("[\x8a\xc2\x8b\xab]\r\nqvn_version=2013.911.1\r\n"));
    }

    void redirection()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        sites.ftp(2).writeFile(QStringLiteral("www/dload2/000123.mdb"),
                               listBytes(scratch(), {fileRow("x.txt", 1), fileRow("y.txt", 2), fileRow("z.txt", 3)}));
        // One maintenance entry sends host 1's www/dload/ to host 2's dload2/, encrypted with the
        // same key pair as the lists.
        const QString mainte =
            MainteText({{0, false, conn("127.0.0.1", "jx-isv01", "47qhn615wz"), "www/dload/",
                         conn("127.0.0.2", "jx-isv02", "tfam3pcz6s"), "dload2/"}},
                       m_inst.config.keyA, kKeyB);
        sites.ftp(1).writeFile(QStringLiteral("www/mainte.txt"), mainte.toLatin1());
        const QString log = run(sites, 1);
        // The list comes from host 2 with three rows, and mainte.txt is kept in the download
        // folder.
        QVERIFY2(log.contains(QStringLiteral("0 http://127.0.0.2/dload2/000123.mdbからダウンロード成功")), qPrintable(log));
        QCOMPARE(result(), QStringLiteral("1"));
        QCOMPARE(rowCount(currentList()), 3);
        QVERIFY(QFile::exists(dload() + QStringLiteral("mainte.txt")));
    }

    void redirectionToDeadHost()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        const QString mainte = MainteText({{0, false, conn("127.0.0.1", "jx-isv01", "47qhn615wz"), "www/dload/",
                                            conn("127.0.0.9", "nobody", "nothing"), "dload/"}},
                                          m_inst.config.keyA, kKeyB);
        sites.ftp(1).writeFile(QStringLiteral("www/mainte.txt"), mainte.toLatin1());
        const QByteArray before = listBytes(scratch(), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);
        const QString log = run(sites, 1);
        // The failed redirected login and download give 3, and the current list keeps its exact
        // bytes.
        QCOMPARE(result(), QStringLiteral("3"));
        QVERIFY2(log.contains(QStringLiteral("login 失敗 2 127.0.0.9nobodynothing")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral(" http://127.0.0.9/dload/000123.mdbからダウンロード失敗\r\n")));
        QCOMPARE(readFile(currentList()), before);
    }

    void referencedLists()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QString other = conn("127.0.0.1", "qvn", "secret");
        // Rows 1 and 3 are the list's own files; rows 2 and 4 reference other folders, one missing
        // on the host.
        populate(sites, {fileRow("own1.txt", 1), referenceRow(other, "/ref/missing/"), fileRow("own2.txt", 2),
                         referenceRow(other, "/ref/b/")});
        sites.ftp(1).writeFile(QStringLiteral("ref/b/000123.mdb"),
                               listBytes(scratch(), {fileRow("r1.txt", 5), fileRow("r2.txt", 6), fileRow("r3.txt", 7)}));
        const QString log = run(sites, 1);
        QCOMPARE(result(), QStringLiteral("1"));
        // A missing referenced list is logged with -550, but the check still ends with 1 and keeps
        // the other rows.
        QVERIFY2(log.contains(QStringLiteral("-550127.0.0.1qvnsecret/ref/missing/000123.mdbからダウンロード失敗\r\n")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("0127.0.0.1qvnsecret/ref/b/000123.mdbからダウンロード成功\r\n")));
        auto db = OpenListDatabase(m_inst.DbWorkspace, currentList());
        QStringList names;
        QList<int> numbers;
        for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !rs->eof(); rs->moveNext()) {
            names << rs->field(QStringLiteral("M013")).toString();
            numbers << rs->field(QStringLiteral("L000")).toInt();
        }
        QCOMPARE(names, (QStringList{"own1.txt", "own2.txt", "r1.txt", "r2.txt", "r3.txt"}));
        // The reference rows are dropped, own rows keep 1 and 3, and the three fetched rows follow
        // the largest number left, 3, as 4, 5 and 6.
        QCOMPARE(numbers, (QList<int>{1, 3, 4, 5, 6}));  // after the largest number left once the references are gone
        db->close();
        // Temporary copies of referenced lists, one-character .mdb names, are gone afterwards.
        QCOMPARE(QDir(dload()).entryList({QStringLiteral("?.mdb")}), QStringList());
    }

    void stopFlagInReferencedFolder()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QString other = conn("127.0.0.1", "qvn", "secret");
        populate(sites, {referenceRow(other, "ref/a/"), referenceRow(other, "ref/b/"), referenceRow(other, "ref/c/")});
        for (const char *f : {"ref/a/000123.mdb", "ref/c/000123.mdb"})
            sites.ftp(1).writeFile(QString::fromLatin1(f), listBytes(scratch(), {fileRow("r.txt", 5)}));
        // teishi.txt in the second referenced folder is a stop flag: ref/a is fetched, the check
        // stops with 6 there, and ref/c is never tried.
        sites.ftp(1).writeFile(QStringLiteral("ref/b/teishi.txt"), "");
        writeFile(currentList(), "the current list");
        const QString log = run(sites, 1);
        QCOMPARE(result(), QStringLiteral("6"));
        QVERIFY(log.contains(QStringLiteral("ref/a/000123.mdbからダウンロード成功")));
        QVERIFY(!log.contains(QStringLiteral("ref/c/")));
        QCOMPARE(readFile(currentList()), QByteArray("the current list"));
        QVERIFY(!QFile::exists(dload() + QStringLiteral("000123new.mdb")));
        // Neither the new list nor the temporary 1.mdb is left behind after the stop.
        QVERIFY(!QFile::exists(dload() + QStringLiteral("1.mdb")));
    }

    // Over HTTP the list is 5000 bytes that are no database and must produce an ｴﾗｰ line; over FTP
    // host 1 runs with a drop-after fault while serving a 200000-byte file. Both must end with 3
    // and leave the current list as it was.
    void damagedListLeavesCurrentList_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("dropped");
        QTest::addRow("not-a-database") << "" << false;
        QTest::addRow("dropped-mid-ftp") << "ftp" << true;
    }
    void damagedListLeavesCurrentList()
    {
        QFETCH(QString, how);
        QFETCH(bool, dropped);
        UpdateSites::Options options;
        if (dropped)
            options.host1Faults = {QStringLiteral("--drop-after"), QStringLiteral("3000")};
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        if (!dropped)
            sites.ftp(1).writeFile(QStringLiteral("www/dload/000123.mdb"), QByteArray(5000, 'x'));
        else
            sites.ftp(1).writeFile(QStringLiteral("www/dload/000123.mdb"), QByteArray(200000, 'y'));
        SaveSetting(m_inst.SettingsApp(), "INI", "DLList", how);
        const QByteArray before = listBytes(scratch(), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);
        const QString log = run(sites, 1);
        QCOMPARE(result(), QStringLiteral("3"));
        QCOMPARE(readFile(currentList()), before);
        QVERIFY(!QFile::exists(dload() + QStringLiteral("000123new.mdb")));
        if (!dropped)
            QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ")), qPrintable(log));
    }

    // Modes 7 and 10 fetch only the customer data file, so no list appears. DLDat chooses the
    // transport and DLDatName the kept name: empty gives qvp000123new.dat, three characters such
    // as "TMP" become the extension in lower case, qvp000123new.tmp, and anything longer is used
    // as written.
    void customerDataFile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("localName");
        QTest::addRow("mode-7-http") << 7 << "" << "";
        QTest::addRow("mode-7-ftp-own-extension") << 7 << "ftp" << "TMP";
        QTest::addRow("mode-7-whole-name-as-written") << 7 << "" << "Kokyaku.DAT";
        QTest::addRow("mode-10-http") << 10 << "" << "";
    }
    void customerDataFile()
    {
        QFETCH(int, mode);
        QFETCH(QString, how);
        QFETCH(QString, localName);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        SaveSetting(m_inst.SettingsApp(), "INI", "DLDat", how);
        SaveSetting(m_inst.SettingsApp(), "INI", "DLDatName", localName);
        run(sites, mode);
        QCOMPARE(readFile(m_inst.AppPath + QStringLiteral("/qvp000123.dat")), QByteArray("customer data 1"));
        const QString kept = localName.isEmpty()      ? QStringLiteral("qvp000123new.dat")
                             : localName.size() == 3 ? QStringLiteral("qvp000123new.tmp")
                                                     : localName;
        QCOMPARE(readFile(dload() + kept), QByteArray("customer data 1"));
        QVERIFY(!QFile::exists(currentList()));
        // Mode 10 records no result code, while mode 7 records 1.
        QCOMPARE(result(), mode == 10 ? QStringLiteral("<none>") : QStringLiteral("1"));
    }

    // A local name from the settings that would lead out of the download folder fails
    // the fetch with a log line; no file outside is deleted or written.
    void localNameLeavingTheFolder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // "a/b" has three characters, so it would be taken as an extension, one that still holds a
        // slash.
        QTest::addRow("list-parent-path") << 1 << "DLListName" << "../sys/victim";
        QTest::addRow("list-parent") << 1 << "DLListName" << "..";
        QTest::addRow("list-backslash") << 1 << "DLListName" << "sub\\list.mdb";
        QTest::addRow("list-extension-with-slash") << 1 << "DLListName" << "a/b";
        QTest::addRow("data-parent-path") << 7 << "DLDatName" << "../sys/victim";
    }
    void localNameLeavingTheFolder()
    {
        QFETCH(int, mode);
        QFETCH(QString, key);
        QFETCH(QString, value);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        const QString victim = base() + QStringLiteral("/sys/victim");
        writeFile(victim, "the program");
        SaveSetting(m_inst.SettingsApp(), "INI", key, value);
        const QString log = run(sites, mode);
        // The log names the offending setting, the file outside the folder keeps its bytes, the
        // result is 3 and neither the list nor the data file is written.
        QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: 設定 ") + key), qPrintable(log));
        QCOMPARE(readFile(victim), QByteArray("the program"));
        QCOMPARE(result(), QStringLiteral("3"));
        QVERIFY(!QFile::exists(currentList()));
        QVERIFY(!QFile::exists(m_inst.AppPath + QStringLiteral("/qvp000123.dat")));
    }

    void preRunFetchesMissingDataFile()
    {
        // "qvn 0" in an installation without its customer data file: the dispatch runs
        // the check in mode 10 first, which fetches the file and records no result code.
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        populate(sites);
        Sandbox sb;
        // The sandbox installation has program 123, key byte 3C and registry prefix P.
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
        // The configuration points the sandboxed program at the two hosts and the sites' ports,
        // with a console interface so it runs without windows.
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        QStringLiteral("[sites]\nhost1=%1\nhost2=%2\n[ports]\nftp=%3\nhttp=%4\n[ui]\nmode=console\n")
                            .arg(UpdateSites::host1(), UpdateSites::host2())
                            .arg(sites.ftpPort())
                            .arg(sites.httpPort())
                            .toUtf8());
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(sb.sys() + QStringLiteral("/qvp000123.dat")), QByteArray("customer data 1"));
        QVERIFY2(r.out.contains(QStringLiteral("0 http://127.0.0.1/dload/qvp000123.datからダウンロード成功")), qPrintable(r.out));
        // The sandbox keeps its own settings folder; XDG_CONFIG_HOME is switched there to read its
        // result and then restored so later tests use the fixture's folder.
        qputenv("XDG_CONFIG_HOME", sb.configHome().toLocal8Bit());
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload", "<none>"), QStringLiteral("<none>"));
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
    }
};

// QTEST_GUILESS_MAIN builds the test main without a GUI application object, which the check and
// its D000F window must cope with here.
QTEST_GUILESS_MAIN(TstUpdateCheck)
#include "tst_updatecheck.moc"
