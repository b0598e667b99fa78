/*
 * Runs the local-file helpers against one temporary folder. The tests cover the wildcard and case
 * rules of the existence checks, folder creation, size and date queries, and whether CopyLocalFile
 * replaces or keeps the target, along with its log lines. They also cover section and key lookup
 * in ReadIniString and field extraction in GetConnField. initTestCase builds the shared fixture
 * once, and later slots read it and add files beside it, so they rely on it having run first. Each
 * copy test makes its own D000F window, whose log and labels are where CopyLocalFile reports.
 */
#include "common/localfiles.h"
#include "platform/os/codepage.h"
#include "base/runerror.h"
#include "support/files.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qvn;
using namespace qvn::test;

class TstLocalFiles : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Joins by plain string concatenation, so a relative path with backslashes reaches the helpers
    // unchanged and the backslash rows test the helpers' own handling of that separator.
    QString p(const QString &rel) const { return m_dir.path() + QStringLiteral("/") + rel; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // mkpath also creates Folder, which the next line writes into.
        QDir().mkpath(p("Folder/Sub"));
        writeFile(p("Folder/Data.MDB"), "x");
        writeFile(p("plain.txt"), "hello");
    }

    void existence_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("folder");
        // The folder column is true for an existing file as well: FolderExists is expected to
        // accept any matching entry, while FileExists rejects folders, as the folder rows show.
        QTest::addRow("exact-file") << "Folder/Data.MDB" << true << true;
        // A plain name that differs only in case is expected not to be found, yet the same name
        // with a trailing star matches, so wildcard matching ignores case.
        QTest::addRow("other-case-plain-name") << "Folder/data.mdb" << false << false;
        QTest::addRow("other-case-wildcard") << "Folder/data.mdb*" << true << true;
        QTest::addRow("star") << "Folder/*.mdb" << true << true;
        QTest::addRow("question") << "Folder/Dat?.MDB" << true << true;
        QTest::addRow("no-match") << "Folder/*.dat" << false << false;
        QTest::addRow("folder") << "Folder/Sub" << false << true;
        // A trailing backslash and backslash separators must both still find the folder.
        QTest::addRow("folder-trailing-backslash") << "Folder\\Sub\\" << false << true;
        QTest::addRow("backslashes") << "Folder\\Data.MDB" << true << true;
        QTest::addRow("missing-parent") << "Nope/Data.MDB" << false << false;
        // The pattern matches only the folder Sub, so only FolderExists succeeds.
        QTest::addRow("wildcard-matches-folder") << "Folder/S*" << false << true;
    }
    void existence()
    {
        QFETCH(QString, path);
        QFETCH(bool, file);
        QFETCH(bool, folder);
        QCOMPARE(FileExists(p(path)), file);
        QCOMPARE(FolderExists(p(path)), folder);
    }

    void emptyPathsExistNowhere()
    {
        QVERIFY(!FileExists(QString()));
        QVERIFY(!FolderExists(QString()));
        // An empty path reports success here, while both existence checks report false for it.
        QCOMPARE(CreateFolderPath(QString()), true);
    }

    void createFolderPath()
    {
        // Backslash separators with a trailing separator; all three missing levels are made in one
        // call.
        QCOMPARE(CreateFolderPath(p("A\\B\\C\\")), true);
        QVERIFY(QFileInfo(p("A/B/C")).isDir());
        QCOMPARE(CreateFolderPath(p("A/B/C")), true);  // already there: nothing to do
        // A plain file in the way, and a folder that cannot be written: failure.
        QCOMPARE(CreateFolderPath(p("plain.txt/Below")), false);
        // A path under /proc, where no folder can be made, must report false.
        QCOMPARE(CreateFolderPath(QStringLiteral("/proc/qvn-no-such/x")), false);
    }

    void sizeAndDate()
    {
        // plain.txt holds "hello", five bytes.
        QCOMPARE(GetFileSize(p("plain.txt")), qint64(5));
        QVERIFY(GetFileModified(p("plain.txt")).isValid());
        // A missing file makes GetFileSize throw RunError rather than return a size.
        QVERIFY_THROWS_EXCEPTION(RunError, GetFileSize(p("missing.bin")));
    }

    void copyReplacesDestination()
    {
        D000F w;
        writeFile(p("src.bin"), QByteArray(70000, 'a'));
        writeFile(p("dst.bin"), "old");
        // Set beforehand so the test can see the copy reset this label.
        w.lblRate.setCaption(QStringLiteral("9 Byte/Sec"));
        // Starts at -5 so the check after the call proves the copy wrote the size.
        qint64 size = -5;
        QCOMPARE(CopyLocalFile(w, p("src.bin"), p("dst.bin"), size), qint16(0));
        QCOMPARE(size, qint64(70000));
        QCOMPARE(readFile(p("dst.bin")), QByteArray(70000, 'a'));
        QCOMPARE(w.lblRate.Caption(), QStringLiteral("Wait ...."));
        QCOMPARE(w.lblCount.Caption(), QStringLiteral("0"));
        // The log gets one start line and one end line, each with the target path, and the end
        // line also carries the byte count.
        QCOMPARE(w.txtLog(), QStringLiteral("ｺﾋﾟｰ開始: %1\r\nｺﾋﾟｰ終了: %1 (70000)\r\n").arg(p("dst.bin")));
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("dst.bin?*")}), QStringList());  // no temporary left
    }

    void failedCopyKeepsDestination()
    {
        D000F w;
        writeFile(p("keep.bin"), "precious");
        // Starts at 42 to show that a failed copy leaves the size untouched.
        qint64 size = 42;
        const qint16 rc = CopyLocalFile(w, p("no-such-source"), p("keep.bin"), size);
        // A missing source gives 53, and that code also appears in the last log line.
        QCOMPARE(rc, qint16(53));
        QCOMPARE(size, qint64(42));
        QCOMPARE(readFile(p("keep.bin")), QByteArray("precious"));
        QVERIFY(w.txtLog().endsWith(QStringLiteral("ｺﾋﾟｰｴﾗｰ: '53' ファイルが見つかりません。\r\n")));

        // A target in a missing folder fails too, with any non-zero code, and again keeps the
        // size.
        QVERIFY(CopyLocalFile(w, p("plain.txt"), p("NoFolder/x.bin"), size) != 0);
        QCOMPARE(size, qint64(42));
    }

    void readIniString()
    {
        // The code page is set before encodeAnsi so the full-width letters are written as CP932
        // bytes, and the file is read back with the same code page.
        setAnsiCodePage(QStringLiteral("CP932"));
        const QString ini = p("mainte.txt");
        writeFile(ini, encodeAnsi(QStringLiteral("[List Setting1]\r\n From Url = ＡＢＣ \r\nKey=first\r\nkey=second\r\n"
                                                 "Long=%1\r\n[Other]\r\nX=1\r\n").arg(QString(2000, u'z')))
                           .value());
        // Section and key match without regard to case, and the blanks around key and value are
        // dropped.
        QCOMPARE(ReadIniString("list setting1", "FROM URL", "d", ini), QStringLiteral("ＡＢＣ"));
        // "Key" and "key" are the same key; the first one in the section wins.
        QCOMPARE(ReadIniString("List Setting1", "Key", "d", ini), QStringLiteral("first"));
        // The 2000-character value comes back cut to 1023 characters.
        QCOMPARE(ReadIniString("List Setting1", "Long", "d", ini).size(), 1023);
        // A missing key, a missing section and a missing file each give the default.
        QCOMPARE(ReadIniString("List Setting1", "Missing", "dflt", ini), QStringLiteral("dflt"));
        QCOMPARE(ReadIniString("Nope", "X", "dflt", ini), QStringLiteral("dflt"));
        QCOMPARE(ReadIniString("Other", "X", "dflt", p("missing.ini")), QStringLiteral("dflt"));
    }

    void connField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString c = QStringLiteral("URL=ftp1;UserName=u;Password=p;");
        QTest::addRow("middle") << c << "UserName" << "u";
        QTest::addRow("first") << c << "URL" << "ftp1";
        QTest::addRow("last") << c << "Password" << "p";
        // Without a closing semicolon the last field is not found: a value must end with ';'.
        QTest::addRow("no-closing-semicolon") << "URL=ftp1;UserName=u;Password=p" << "Password" << "";
        // Unlike ReadIniString, the key match here is case-sensitive.
        QTest::addRow("case-sensitive-key") << c << "username" << "";
        // "Password=" inside URL's value is skipped; the key only counts where a field begins, so
        // the later Password=p is found.
        QTest::addRow("inside-value-not-a-field") << "URL=xPassword=q;Password=p;" << "Password" << "p";
        QTest::addRow("inside-value-only") << "URL=xPassword=q;" << "Password" << "";
        QTest::addRow("empty-value") << "URL=;UserName=u;" << "URL" << "";
        QTest::addRow("empty-text") << "" << "URL" << "";
    }
    void connField()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Starts as "stale" so each row expecting empty proves GetConnField clears the output
        // rather than leaving it.
        QString out = QStringLiteral("stale");
        GetConnField(text, key, out);
        QCOMPARE(out, value);
    }
};

QTEST_GUILESS_MAIN(TstLocalFiles)
#include "tst_localfiles.moc"
