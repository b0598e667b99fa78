// The maker's tool qvn-admin and the manifest code behind it: bad input named by line
// and never a half-written file, and files that the updater's own readers accept.
#include "authoring/listmanifest.h"
#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/db/database.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "lists/listdb.h"
#include "lists/maintefile.h"
#include "lists/sites.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::writeFile;

namespace {

using Run = qvn::test::AdminRun;
// Each check passes only the command line; the returned AdminRun gives the exit code, standard
// output and standard error.
Run admin(const QStringList &args) { return qvn::test::runAdmin(args); }

// A header, a "#" line that becomes no row, a plain row with a dash date, and a row whose
// connection and name are quoted because they hold commas, with a slash date and size 0. Line
// numbers in errors count every line, header and comment included.
const QByteArray kManifest =
    "connection,remote_root,remote_folder,local_folder,name,date,size\n"
    "# the main program\n"
    "URL=rent1.example;UserName=jx-isv01;Password=47qhn615wz;,www/dload/,/prog/,sys\\,qv.exe,2026-12-01 10:20:30,123456\n"
    "\"URL=h,2;UserName=u;Password=p;\",data/,sub/,data\\,\"it's, quoted.dat\",2026/12/02 00:00:00,0\n";

}  // namespace

class TestAdmin : public QObject
{
    Q_OBJECT
private slots:
    void badManifest_data();
    void badManifest();
    void scrambleForms_data();
    void scrambleForms();
    void helpOnEveryCommand_data();
    void helpOnEveryCommand();
    void keyFromQvIni_data();
    void keyFromQvIni();
    void listRoundTrip();
    void failedCreateLeavesNothing();
    void mainteRoundTrip();
};

void TestAdmin::badManifest_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");
    const QByteArray ok = "URL=h;UserName=u;Password=p;,r/,s/,l\\,a.dat,2026-01-01 00:00:00,1\n";
    auto sub = [&](const char *from, const char *to) { return QByteArray(ok).replace(from, to); };
    QTest::addRow("too few columns") << ok + "URL=h;,r/,s/,l\\,a.dat,2026-01-01\n" << 2 << "7 columns";
    QTest::addRow("too many columns") << "\n\n" + ok + ok.trimmed() + ",x\n" << 4 << "7 columns";
    // The format is right but month 13 does not exist.
    QTest::addRow("bad date") << ok + sub("2026-01-01", "2026-13-01") << 2 << "bad date";
    QTest::addRow("bad size") << ok + sub(",1\n", ",-5\n") << 2 << "bad size";
    // 2147483648 is one past the largest qint32, so a size must fit in 32 signed bits.
    QTest::addRow("size too large") << sub(",1\n", ",2147483648\n") << 1 << "bad size";
    QTest::addRow("no URL") << sub("URL=h;", "") << 1 << "URL";
    QTest::addRow("open quote") << ok + QByteArray("\"URL=h;,r/\n") << 2 << "not closed";
    // A quoted field may not span lines; the error is reported on the line where the quote opens.
    QTest::addRow("line break in a field") << QByteArray("\"URL=h;\nUserName=u;\",r/,s/,l\\,a.dat,2026-01-01,1\n") << 1
                                           << "line break";
}

void TestAdmin::badManifest()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, line);
    QFETCH(QString, reason);
    try {
        ParseListManifest(QString::fromUtf8(csv));
        // Reached only when the parser returns without throwing.
        QFAIL("accepted");
    } catch (const ManifestError &e) {
        QCOMPARE(e.line(), line);
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestAdmin::scrambleForms_data()
{
    QTest::addColumn<QString>("keyA");
    QTest::addColumn<QString>("keyB");
    QTest::addColumn<QString>("text");
    QTest::addRow("ascii") << "5A" << "3C" << "URL=ftp1;UserName=u;Password=p;";
    // Keys of 00 and kana text must still round-trip.
    QTest::addRow("kana and keys 00") << "00" << "00" << "URL=ｻｰﾊﾞ;UserName=ユーザー;Password=p;";
    // Hex keys are read case-insensitively.
    QTest::addRow("keys FF lower case") << "ff" << "fe" << "x";
}

void TestAdmin::scrambleForms()
{
    QFETCH(QString, keyA);
    QFETCH(QString, keyB);
    QFETCH(QString, text);
    const Run s = admin({"scramble", "--key-a", keyA, "--key-b", keyB, text});
    QCOMPARE(s.code, 0);
    // The key text is read as base-16 into a byte, e.g. "ff" gives 0xFF.
    const quint8 a = quint8(keyA.toUInt(nullptr, 16)), b = quint8(keyB.toUInt(nullptr, 16));
    // The tool prints the library's Scramble output for the same keys, plus one newline, so text
    // it makes is text the updater can read.
    QCOMPARE(s.out, Scramble(a, b, text) + u'\n');
    QCOMPARE(Unscramble(a, b, s.out.trimmed()), text);
    const Run u = admin({"unscramble", "--key-a", keyA, "--key-b", keyB, s.out.trimmed()});
    QCOMPARE(u.code, 0);
    QCOMPARE(u.out, text + u'\n');
    // An extra "0" after the scrambled text makes it fail to unscramble: exit 1 with nothing on
    // standard output.
    const Run bad = admin({"unscramble", "--key-a", keyA, "--key-b", keyB, s.out.trimmed() + "0"});
    QCOMPARE(bad.code, 1);
    QVERIFY(bad.out.isEmpty());
    // Usage errors exit 2: a key that is not hex, or no --key-a.
    QCOMPARE(admin({"scramble", "--key-a", "5G", "--key-b", keyB, text}).code, 2);
    QCOMPARE(admin({"scramble", "--key-b", keyB, text}).code, 2);
}

void TestAdmin::helpOnEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    // The top-level help must also name each of these commands.
    for (const char *c : {"scramble", "unscramble", "create-list", "show-list", "write-mainte"})
        QTest::addRow("%s", c) << QString::fromLatin1(c);
}

void TestAdmin::helpOnEveryCommand()
{
    QFETCH(QString, command);
    const Run r = admin({command, "--help"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("Usage: qvn-admin ") + command), qPrintable(r.out));
    const Run top = admin({"--help"});
    QCOMPARE(top.code, 0);
    QVERIFY(top.out.contains(command));
}

void TestAdmin::keyFromQvIni_data()
{
    // Key B from the program folder is the one the updater itself would read from qv.ini:
    // the same items (a quoted item keeps its commas and drops what follows its closing
    // quote; an unclosed quote runs to the end of the file), the same refusal, the same
    // code page (qvn.conf's).
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("keyB");  // -1: refused with exit code 2
    QTest::addColumn<QString>("reason");
    // Encodes the text as the updater's default code page holds it; value() takes the encoded
    // bytes.
    auto ansi = [](const char *text) { return encodeAnsi(QString::fromUtf8(text)).value(); };
    // Items split at commas as well as at line ends: of the two 暗号１ items on one line, the later,
    // 7E, is used.
    QTest::addRow("later item wins") << QByteArray() << ansi("プログラム=000123\r\n暗号１=11,  暗号１=7E\r\n")
                                     << 0x7E << QString();
    QTest::addRow("quoted item keeps its commas")
        << QByteArray() << ansi("暗号１=11\r\n\"レジストリ=a,暗号１=22,\"\r\n") << 0x11 << QString();
    QTest::addRow("text after the closing quote dropped")
        << QByteArray() << ansi("暗号１=11\r\n\"暗号１=33\" old\r\n") << 0x33 << QString();
    QTest::addRow("unclosed quote") << QByteArray() << ansi("暗号１=11\r\n\"暗号１=44") << 0x44 << QString();
    // With qvn.conf naming UTF-8, the raw UTF-8 bytes are read and still give 0x6D.
    QTest::addRow("code page of qvn.conf") << QByteArray("[text]\ncodepage=UTF-8\n")
                                           << QByteArray("暗号１=6D\r\n") << 0x6D << QString();
    // A program number with trailing letters is refused, and the message names the item.
    QTest::addRow("program number not whole")
        << QByteArray() << ansi("暗号１=7E\r\nプログラム=12a\r\n") << -1 << QStringLiteral("プログラム");
    // A lone 0x82 before a line break does not decode in the default code page, so the file is
    // refused and the message names CP932.
    QTest::addRow("not in the code page") << QByteArray() << QByteArray("\x82\r\n暗号１=7E") << -1
                                          << QStringLiteral("CP932");
    QTest::addRow("no key item") << QByteArray() << ansi("プログラム=000123\r\n") << -1 << QStringLiteral("暗号１");
}

void TestAdmin::keyFromQvIni()
{
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, ini);
    QFETCH(int, keyB);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // qvn.conf is written only when a case supplies one; the other cases use the default code
    // page.
    if (!conf.isEmpty())
        writeFile(dir.filePath("qvn.conf"), conf);
    writeFile(dir.filePath("qv.ini"), ini);
    const QString text = QStringLiteral("URL=h;UserName=u;Password=p;");
    // Only key A is given; key B must come from qv.ini in the program folder.
    const Run r = admin({"scramble", "--key-a", "5A", "--program-folder", dir.path(), text});
    // A refusal exits 2 with nothing on standard output and the case's reason on standard error.
    if (keyB < 0) {
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(reason), qPrintable(r.err));
        return;
    }
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, Scramble(0x5A, quint8(keyB), text) + u'\n');
}

void TestAdmin::listRoundTrip()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("manifest.csv"), kManifest);
    // Keys from the program folder: key A from qvn.conf, key B from qv.ini.
    writeFile(dir.filePath("qvn.conf"), "[scramble]\nkey_a=4B\n");
    // qv.ini is stored in the default code page, as the updater reads it.
    writeFile(dir.filePath("qv.ini"), encodeAnsi(QStringLiteral("プログラム=000123\r\n暗号１=7E\r\n")).value());
    const QString out = dir.filePath("000123.mdb");
    // No key options, so both keys are read from the program folder.
    const Run r = admin({"create-list", "--program-folder", dir.path(), dir.filePath("manifest.csv"), out});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    auto db = OpenListDatabase(Workspace{}, out);
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    // The "#" line gives no record: two rows, numbered in L000 from 1 in manifest order.
    QCOMPARE(rs->recordCount(), 2);
    QCOMPARE(rs->field("L000").toInt(), 1);
    // M010 holds the connection text scrambled with both keys; unscrambling with 0x4B and 0x7E and
    // parsing gives back host, user and password.
    const SiteLogin l = ParseConnectionText(Unscramble(0x4B, 0x7E, rs->field("M010").toString()));
    QCOMPARE((QStringList{l.host, l.user, l.password}), (QStringList{"rent1.example", "jx-isv01", "47qhn615wz"}));
    QCOMPARE(rs->field("M011").toString(), QStringLiteral("www/dload/"));
    QCOMPARE(rs->field("M012").toString(), QStringLiteral("/prog/"));
    QCOMPARE(rs->field("M014").toString(), QStringLiteral("sys\\"));
    // The dash date becomes a QDateTime with its time of day kept.
    QCOMPARE(rs->field("D000").toDateTime(), QDateTime(QDate(2026, 12, 1), QTime(10, 20, 30)));
    QCOMPARE(rs->field("L001").toInt(), 123456);
    QCOMPARE(rs->field("I000").toInt(), 0);
    rs->moveNext();
    QCOMPARE(rs->field("L000").toInt(), 2);
    // The quotes are removed and the comma inside the name is kept.
    QCOMPARE(rs->field("M013").toString(), QStringLiteral("it's, quoted.dat"));
    // The quoted connection keeps its comma inside the host "h,2".
    QCOMPARE(ParseConnectionText(Unscramble(0x4B, 0x7E, rs->field("M010").toString())).host, QStringLiteral("h,2"));
    // The second table is created and left empty.
    auto events = db->openRecordset(QStringLiteral("T001"));
    QVERIFY(events->eof());
    db->close();

    // show-list with the keys on the command line prints the unscrambled connection text, the file
    // name and the date.
    const Run show = admin({"show-list", "--key-a", "4B", "--key-b", "7E", out});
    QCOMPARE(show.code, 0);
    QVERIFY2(show.out.contains("URL=rent1.example;UserName=jx-isv01;Password=47qhn615wz;"), qPrintable(show.out));
    QVERIFY(show.out.contains("it's, quoted.dat"));
    QVERIFY(show.out.contains("2026-12-01 10:20:30"));
    // The same file again without --force is refused.
    QCOMPARE(admin({"create-list", "--key-a", "4B", "--key-b", "7E", dir.filePath("manifest.csv"), out}).code, 1);
    // A file that is not a list database fails with exit 1, and the error names it.
    const Run notDb = admin({"show-list", dir.filePath("manifest.csv")});
    QCOMPARE(notDb.code, 1);
    QVERIFY(notDb.err.contains("manifest.csv"));
}

void TestAdmin::failedCreateLeavesNothing()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("bad.csv"), kManifest + "URL=h;UserName=u;Password=p;,r/,s/,l\\,x.dat,2026-02-30,1\n");
    const QString out = dir.filePath("000123.mdb");
    Run r = admin({"create-list", "--key-a", "5A", "--key-b", "3C", dir.filePath("bad.csv"), out});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("bad.csv:5:")), qPrintable(r.err));
    // Only bad.csv is left: no list and no partial or temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"bad.csv"});

    // A list already in place stays as it was, even with --force.
    writeFile(out, "previous");
    // With --force and a file already at the output path, a failed parse still must not touch it.
    r = admin({"create-list", "--force", "--key-a", "5A", "--key-b", "3C", dir.filePath("bad.csv"), out});
    QCOMPARE(r.code, 1);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("previous"));
    // Two files, bad.csv and the old list: nothing else is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TestAdmin::mainteRoundTrip()
{
    QTemporaryDir dir;
    // The last row has empty target connection and path; the rows give one list redirection and
    // two data redirections.
    writeFile(dir.filePath("entries.csv"),
              "table,from_connection,from_path,to_connection,to_path\n"
              "list,URL=rent1.example;UserName=jx-isv01;Password=47qhn615wz;,www/dload/,"
              "URL=h9;UserName=u9;Password=p9;,dl9/\n"
              "data,URL=a;UserName=b;Password=c;,x/,URL=d;UserName=e;Password=f;,ﾃﾞｰﾀ/\n"
              "data,URL=a2;UserName=b;Password=c;,x/,,\n");
    const QString out = dir.filePath("mainte.txt");
    const Run r = admin({"write-mainte", "--key-a", "5A", "--key-b", "3C", dir.filePath("entries.csv"), out});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // Entries are read back by the setting name of the table they were written for.
    const auto list = ReadRedirections(out, QString::fromLatin1(kListSetting));
    QCOMPARE(list.size(), 1);
    CurrentSite site{"rent1.example", "jx-isv01", "47qhn615wz", "www/dload/"};
    // The same keys that wrote the file are used; the match returns 1 and replaces host, user,
    // password and folder with the target's.
    QCOMPARE(ApplyRedirection(list, 0x5A, 0x3C, site), 1);
    QVERIFY(site == (CurrentSite{"h9", "u9", "p9", "dl9/"}));
    const auto data = ReadRedirections(out, QString::fromLatin1(kDataSetting));
    // Both data rows are read, including the one with an empty target; d matches the first, URL=a,
    // entry.
    QCOMPARE(data.size(), 2);
    CurrentSite d{"a", "b", "c", "x/"};
    QCOMPARE(ApplyRedirection(data, 0x5A, 0x3C, d), 1);
    QCOMPARE(d.dload, QStringLiteral("ﾃﾞｰﾀ/"));  // read back through the ANSI code page

    writeFile(dir.filePath("bad.csv"), "list,URL=a;,x/,URL=b;,y/\nnone,URL=a;,x/,URL=b;,y/\n");
    const Run bad = admin({"write-mainte", "--force", "--key-a", "5A", "--key-b", "3C", dir.filePath("bad.csv"), out});
    QCOMPARE(bad.code, 1);
    QVERIFY2(bad.err.contains("bad.csv:2:"), qPrintable(bad.err));
    QCOMPARE(ReadRedirections(out, QString::fromLatin1(kListSetting)).size(), 1);  // old file kept
}

QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
