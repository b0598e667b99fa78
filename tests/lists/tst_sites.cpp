// Update sites, local layout, program-number names, connection texts and mainte.txt.
#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "support/files.h"
#include "lists/maintefile.h"
#include "lists/sites.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;

namespace {

// Both keys feed Scramble when redirect_data builds its texts and ApplyRedirection when redirect
// reads them back, so every scrambled case is read with the same pair.
constexpr quint8 kKeyA = 0x5A;
constexpr quint8 kKeyB = 0x3C;

// Builds the scrambled From Url and To Url values of the redirect cases.
QString scrambled(const QString &plain) { return Scramble(kKeyA, kKeyB, plain); }

// Encodes the text to the ANSI code page before writing, so mainte.txt holds those bytes for
// ReadRedirections; value() is taken without a check.
void writeAnsi(const QString &path, const QString &text)
{
    qvn::test::writeFile(path, encodeAnsi(text).value());
}

}  // namespace

// Lets CurrentSite serve as a QTest data column, fetched by wellKnownLogin and redirect.
Q_DECLARE_METATYPE(CurrentSite)

class TestSites : public QObject
{
    Q_OBJECT
    QvnConfig m_config;
private slots:
    // Only host slots 0 to 2 are filled, which the site and login tables below rely on.
    void initTestCase()
    {
        m_config.host[0] = QStringLiteral("ftp.inhouse.example");
        m_config.host[1] = QStringLiteral("rent1.example");
        m_config.host[2] = QStringLiteral("rent2.example");
    }

    void siteTable_data();
    void siteTable();
    void wellKnownLogin_data();
    void wellKnownLogin();
    void localLayout_data();
    void localLayout();
    void fileNames();
    void connectionText_data();
    void connectionText();
    void readTable_data();
    void readTable();
    void redirect_data();
    void redirect();
};

void TestSites::siteTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("entry");  // host, user, password, root, dload, publish dload, test root
    // The rows show publish dload is dload with a leading slash, and only index 2 has a test root
    // that differs from its root.
    QTest::addRow("0") << 0 << QStringList{"ftp.inhouse.example", "jx-sv", "ravpeck2846", "data/",
                                           "data/dload/", "/data/dload/", "data/"};
    QTest::addRow("1") << 1 << QStringList{"rent1.example", "jx-isv01", "47qhn615wz", "www/", "www/dload/",
                                           "/www/dload/", "www/"};
    QTest::addRow("2") << 2 << QStringList{"rent2.example", "jx-isv02", "tfam3pcz6s", "www/", "www/dload/",
                                           "/www/dload/", "apps/"};
    // Index 3 has no host in m_config and gives an entry with every field empty.
    QTest::addRow("3") << 3 << QStringList{"", "", "", "", "", "", ""};
}

void TestSites::siteTable()
{
    QFETCH(int, index);
    QFETCH(QStringList, entry);
    const SiteEntry e = Site(m_config, index);
    // All seven fields go into one list, so a mismatch prints every field at once.
    QCOMPARE((QStringList{e.host, e.user, e.password, e.root, e.dload, e.publishDload, e.lineTestRoot}), entry);
}

void TestSites::wellKnownLogin_data()
{
    QTest::addColumn<CurrentSite>("site");
    QTest::addColumn<CurrentSite>("expected");
    // Rental hosts get their fixed user and password back whatever they held, with the folder
    // kept; the in-house host is left alone, and a host in other case is not recognised, so the
    // host match is case-sensitive.
    QTest::addRow("rental 2 reset") << CurrentSite{"rent2.example", "x", "y", "a/"}
                                    << CurrentSite{"rent2.example", "jx-isv02", "tfam3pcz6s", "a/"};
    QTest::addRow("rental 1 reset") << CurrentSite{"rent1.example", "", "", "b/"}
                                    << CurrentSite{"rent1.example", "jx-isv01", "47qhn615wz", "b/"};
    QTest::addRow("in-house kept") << CurrentSite{"ftp.inhouse.example", "x", "y", "c/"}
                                   << CurrentSite{"ftp.inhouse.example", "x", "y", "c/"};
    QTest::addRow("case differs") << CurrentSite{"RENT1.example", "x", "y", "c/"}
                                  << CurrentSite{"RENT1.example", "x", "y", "c/"};
}

void TestSites::wellKnownLogin()
{
    QFETCH(CurrentSite, site);
    QFETCH(CurrentSite, expected);
    // ResetWellKnownLogin changes site in place; the check needs CurrentSite's operator==.
    ResetWellKnownLogin(m_config, site);
    QVERIFY(site == expected);
}

void TestSites::localLayout_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("download");  // "-": no download folder
    // The first occurrence of sys in any case, even inside sysop, is cut off with all that
    // follows, and Dload plus a separator in the path's own style is appended; without sys there
    // is no folder.
    QTest::addRow("windows form") << "C:\\Q\\sys" << "C:\\Q\\Dload\\";
    QTest::addRow("upper case") << "D:\\APP\\SYS" << "D:\\APP\\Dload\\";
    QTest::addRow("posix") << "/opt/qv/sys" << "/opt/qv/Dload/";
    QTest::addRow("mixed case below") << "/opt/QV/Sys/bin" << "/opt/QV/Dload/";
    QTest::addRow("first occurrence") << "/srv/sysop/qv/sys" << "/srv/Dload/";
    QTest::addRow("no sys") << "/opt/qv/bin" << "-";
}

void TestSites::localLayout()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, download);
    const auto folder = DownloadFolder(programFolder);
    // DownloadFolder gives an optional; value_or turns no folder into the table's "-".
    QCOMPARE(folder.value_or(QStringLiteral("-")), download);
}

void TestSites::fileNames()
{
    // List, new-list and customer-data names all use the program number padded to six digits.
    QCOMPARE(ListDatabaseName(123), QStringLiteral("000123.mdb"));
    QCOMPARE(NewListDatabaseName(123), QStringLiteral("000123new.mdb"));
    QCOMPARE(CustomerDataName(123), QStringLiteral("qvp000123.dat"));
    // Padding never cuts: 1234567 keeps seven digits and 0 becomes 000000.
    QCOMPARE(ProgramNumberText(1234567), QStringLiteral("1234567"));
    QCOMPARE(ProgramNumberText(0), QStringLiteral("000000"));
    // The report name joins the padded number with a two-digit year and the time: 2026-12-07
    // 09:05:03 becomes 26_12_07-09_05_03.
    QCOMPARE(EnvironmentReportName(45, QDateTime(QDate(2026, 12, 7), QTime(9, 5, 3))),
             QStringLiteral("000045-26_12_07-09_05_03.dat"));
}

void TestSites::connectionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");  // host, user, password
    QTest::addRow("all") << "URL=ftp1;UserName=u;Password=p;" << QStringList{"ftp1", "u", "p"};
    // A value ends only at ';', so a last item with no closing ';' is read as empty.
    QTest::addRow("no closing ;") << "URL=ftp1;UserName=u;Password=p" << QStringList{"ftp1", "u", ""};
    QTest::addRow("order free") << "Password=p;URL=h;UserName=u;" << QStringList{"h", "u", "p"};
    // Keys count only at the start of an item: xURL=evil stays the user's value and no URL is
    // found.
    QTest::addRow("key inside a value") << "UserName=xURL=evil;Password=p;" << QStringList{"", "xURL=evil", "p"};
    // Key names are matched in exact case; lower-case keys give nothing.
    QTest::addRow("case of keys") << "url=h;username=u;password=p;" << QStringList{"", "", ""};
    QTest::addRow("empty") << "" << QStringList{"", "", ""};
}

void TestSites::connectionText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    const SiteLogin l = ParseConnectionText(text);
    QCOMPARE((QStringList{l.host, l.user, l.password}), items);
}

void TestSites::readTable_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("entries");
    // Only List SettingN sections count and they are looked up by number: 1 and 3 without 2 give
    // one entry, file order does not matter, an empty From Url ends the table at that section, and
    // a blank before the number does not match.
    QTest::addRow("1 and 3 without 2") << "[List Setting1]\r\nFrom Url=AA\r\n[List Setting3]\r\nFrom Url=CC\r\n" << 1;
    QTest::addRow("empty From Url in 1") << "[List Setting1]\r\nFrom Url=\r\nFrom Path=x\r\n" << 0;
    QTest::addRow("two") << "[List Setting2]\r\nFrom Url=B\r\n[List Setting1]\r\nFrom Url=A\r\n" << 2;
    QTest::addRow("data sections only") << "[Data Setting1]\r\nFrom Url=A\r\n" << 0;
    QTest::addRow("blank before number") << "[List Setting 1]\r\nFrom Url=A\r\n" << 0;
}

void TestSites::readTable()
{
    QFETCH(QString, content);
    QFETCH(int, entries);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mainte.txt"));
    writeAnsi(path, content);
    QCOMPARE(ReadRedirections(path, QString::fromLatin1(kListSetting)).size(), entries);
    // A missing file gives an empty table rather than a failure.
    QVERIFY(ReadRedirections(dir.filePath(QStringLiteral("missing.txt")), QString::fromLatin1(kListSetting)).isEmpty());
}

void TestSites::redirect_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("applied");
    QTest::addColumn<CurrentSite>("after");
    // Each From Url carries the same login as the starting site, so a section matches only through
    // its login and its From Path.
    const QString from = scrambled(QStringLiteral("URL=rent1.example;UserName=jx-isv01;Password=47qhn615wz;"));
    const QString to1 = scrambled(QStringLiteral("URL=h1;UserName=u1;Password=p1;"));
    const QString to2 = scrambled(QStringLiteral("URL=h2;UserName=u2;Password=p2;"));
    // The starting site, and the expected result when no section is applied.
    const CurrentSite start{"rent1.example", "jx-isv01", "47qhn615wz", "www/dload/"};
    auto section = [](int n, const QString &fu, const QString &fp, const QString &tu, const QString &tp) {
        return QStringLiteral("[List Setting%1]\r\nFrom Url=%2\r\nFrom Path=%3\r\nTo   Url=%4\r\nTo   Path=%5\r\n")
            .arg(n).arg(fu, fp, tu, tp);
    };
    // applied is the number of the section used, 0 for none; the first match wins.
    QTest::addRow("match") << section(1, from, "www/dload/", to1, "dl1/") << 1
                           << CurrentSite{"h1", "u1", "p1", "dl1/"};
    QTest::addRow("first of two matches")
        << section(1, from, "www/dload/", to1, "dl1/") + section(2, from, "www/dload/", to2, "dl2/") << 1
        << CurrentSite{"h1", "u1", "p1", "dl1/"};
    // From Path must match exactly: www/dload lacks the trailing slash.
    QTest::addRow("path differs") << section(1, from, "www/dload", to1, "dl1/") << 0 << start;
    // Section 1 differs only in its password, so it is passed over and section 2 applies.
    QTest::addRow("second matches")
        << section(1, scrambled("URL=rent1.example;UserName=jx-isv01;Password=other;"), "www/dload/", to1, "dl1/")
               + section(2, from, "www/dload/", to2, "dl2/")
        << 2 << CurrentSite{"h2", "u2", "p2", "dl2/"};
    // The To Url is read like ParseConnectionText: no closing ';' leaves the password empty.
    QTest::addRow("password lacks ;")
        << section(1, from, "www/dload/", scrambled("URL=h1;UserName=u1;Password=p1"), "dl1/") << 1
        << CurrentSite{"h1", "u1", "", "dl1/"};
    // A From Url with its last character dropped or a To Url that does not unscramble makes the
    // section count as no match.
    QTest::addRow("malformed From Url") << section(1, from.left(from.size() - 1), "www/dload/", to1, "dl1/") << 0
                                        << start;
    QTest::addRow("unscramblable To Url") << section(1, from, "www/dload/", "ZZZZ", "dl1/") << 0 << start;
    // A bad section does not stop the scan; the later good one still applies.
    QTest::addRow("malformed first, good second")
        << section(1, "12G4", "www/dload/", to1, "dl1/") + section(2, from, "www/dload/", to2, "dl2/") << 2
        << CurrentSite{"h2", "u2", "p2", "dl2/"};
    // An empty To Url and To Path still apply and leave every field empty.
    QTest::addRow("empty To Url") << section(1, from, "www/dload/", "", "") << 1 << CurrentSite{"", "", "", ""};
    // The host in From Url is compared in exact case, so a different case is no match.
    QTest::addRow("host case differs")
        << section(1, scrambled("URL=RENT1.example;UserName=jx-isv01;Password=47qhn615wz;"), "www/dload/", to1,
                   "dl1/")
        << 0 << start;
}

void TestSites::redirect()
{
    QFETCH(QString, content);
    QFETCH(int, applied);
    QFETCH(CurrentSite, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mainte.txt"));
    writeAnsi(path, content);
    CurrentSite site{"rent1.example", "jx-isv01", "47qhn615wz", "www/dload/"};
    const auto table = ReadRedirections(path, QString::fromLatin1(kListSetting));
    // ApplyRedirection rewrites site in place and returns the section number it applied.
    QCOMPARE(ApplyRedirection(table, kKeyA, kKeyB, site), applied);
    // Joined fields serve only as the failure message.
    const QString shown = QStringList{site.host, site.user, site.password, site.dload}.join(u',');
    QVERIFY2(site == after, qPrintable(shown));
    // The data table of the same file is empty.
    QVERIFY(ReadRedirections(path, QString::fromLatin1(kDataSetting)).isEmpty());
}

QTEST_GUILESS_MAIN(TestSites)
#include "tst_sites.moc"
