// The sites' own logins from qvn.conf: how they are read (user in qvn.conf, password
// from an owner-only file or the environment), how the site table, the login reset and
// the redirections use them, how the logs show them, and an update check that logs in
// with them on a real FTP server.
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "common/unscramble.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/ftpclient.h"
#include "platform/os/settingsstore.h"
#include "publish/publishstate.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/updatesites.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "update/updatecheck.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvn;
using namespace qvn::test;

namespace {

// kKeyA and kKeyB go to MainteText when a mainte.txt is written and to ApplyRedirection when it is
// read; an entry can only be matched when both sides use the same pair.
constexpr quint8 kKeyA = 0x5A;
constexpr quint8 kKeyB = 0x3C;

// The built-in logins of the three sites, as the lists and mainte.txt carry them.
const QString kInhouse = QStringLiteral("ftp.inhouse.example");
const QString kRent1 = QStringLiteral("rent1.example");
const QString kRent2 = QStringLiteral("rent2.example");
// Each helper builds the built-in connection text of one site, on that site's own host by default;
// passing another host gives the same built-in user and password on a different host, which the
// redirection rows use to check that a configured login stays with its own host.
QString builtIn0(const QString &host = kInhouse) { return MakeConnectionText(host, "jx-sv", "ravpeck2846"); }
QString builtIn1(const QString &host = kRent1) { return MakeConnectionText(host, "jx-isv01", "47qhn615wz"); }
QString builtIn2(const QString &host = kRent2) { return MakeConnectionText(host, "jx-isv02", "tfam3pcz6s"); }

// Rental hosts 1 and 2 with logins of their own (one password holds a ";", which no
// connection text could carry); the in-house host keeps its built-in login.
QvnConfig configuredSites()
{
    // Site 0 gets a host but no siteLogin, so it keeps its built-in login; site 1's password holds
    // a ";" and a space, so the tests show it reaches the site table, the reset and the log
    // unchanged.
    QvnConfig c;
    c.host[0] = kInhouse;
    c.host[1] = kRent1;
    c.host[2] = kRent2;
    c.siteLogin[1] = {QStringLiteral("reader1"), QStringLiteral("R1;pw x")};
    c.siteLogin[2] = {QStringLiteral("reader2"), QStringLiteral("R2pw")};
    return c;
}

// Joins host, user, password and dload with commas for failure messages only; the tests themselves
// compare with CurrentSite's operator==.
QString shown(const CurrentSite &s) { return QStringList{s.host, s.user, s.password, s.dload}.join(u','); }

// Sets (or with an empty value removes) an environment variable for the length of a scope.
class ScopedEnv
{
public:
    // The name is converted to Latin-1 once and kept, so the destructor unsets the very variable
    // that was set; an empty value unsets instead of setting "", so rows express "no password in
    // the environment" by the variable being absent.
    ScopedEnv(const QString &name, const QString &value) : m_name(name.toLatin1())
    {
        if (value.isEmpty())
            qunsetenv(m_name.constData());
        else
            qputenv(m_name.constData(), value.toUtf8());
    }
    // The destructor always unsets, even when the variable existed before the scope, which is why
    // initTestCase clears the three site variables first; copying is deleted so that no second
    // object could clear a variable that is still needed.
    ~ScopedEnv() { qunsetenv(m_name.constData()); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
};

// Removes any earlier file so each call starts from a fresh file, then chmod sets exactly the mode
// the caller asks for, whatever the process umask would have given on creation.
void writeWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    QFile::remove(path);
    writeFile(path, bytes);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

}  // namespace

// Registration lets QTest data columns and QFETCH carry CurrentSite values.
Q_DECLARE_METATYPE(CurrentSite)

class TstSiteLogins : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Anything that finds its configuration folder through XDG_CONFIG_HOME now writes under
        // this test's temporary folder for the whole run.
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
        // A site password variable inherited from the outer environment would change which
        // settings rows load, so all three are cleared before any test runs.
        for (int i = 0; i < 3; ++i)
            qunsetenv(QvnConfig::sitePasswordVariable(i).toLatin1().constData());
    }

    // ---- reading the settings ----
    void settings_data();
    void settings();
    // Runs the real program in a sandbox, unlike settings(), which only calls QvnConfig::load.
    void badSettingStopsTheStart();

    // ---- using them ----
    void siteTable();
    void wellKnownLogin_data();
    void wellKnownLogin();
    void redirection_data();
    void redirection();
    void loggedLogin();

    // ---- end to end ----
    void updateCheckLogsInWithConfiguredLogins();
};

// A qvn.conf and the password file beside it (mode -1: no file), the environment's
// passwords for sites 0..2, and either the logins read ("user:password" per site, ""
// for the built-in one) or the parts the error message must name. No message ever shows
// a password: every secret in the table holds "Hunter22".
void TstSiteLogins::settings_data()
{
    // mode -1 means settings() writes no password file; otherOwner asks for the file to be given
    // to another owner; an empty error list means the row must load.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QStringList>("logins");
    QTest::addColumn<QStringList>("error");

    // Hosts for all three sites; most rows append their own keys to this text.
    const QByteArray hosts = "[sites]\nhost0=in.example\nhost1=rent1.example\nhost2=rent2.example\n";
    // password_file1 names site1.pw, the only file name settings() ever writes, beside qvn.conf.
    const QByteArray withFile = hosts + "user1=reader\npassword_file1=site1.pw\n";
    // Empty strings make ScopedEnv unset each variable.
    const QStringList noEnv{"", "", ""};
    // An empty string stands for a site whose login is not set, which is what settings() records
    // when isSet() is false.
    const QStringList builtIn{"", "", ""};
    // From a file holding "Hunter22 ;x" the password keeps its inner space and ";", and loses only
    // the line end.
    const QStringList reader{"", "reader:Hunter22 ;x", ""};
    const QStringList ok;

    QTest::addRow("none") << hosts << QByteArray() << -1 << noEnv << false << builtIn << ok;
    // A file ending in "\n", in "\r\n" or in no line end at all yields the same password, and mode
    // 0400 is accepted as well as 0600.
    QTest::addRow("file 0600") << withFile << QByteArray("Hunter22 ;x\n") << 0600 << noEnv << false << reader << ok;
    QTest::addRow("file 0400 crlf") << withFile << QByteArray("Hunter22 ;x\r\n") << 0400 << noEnv << false << reader
                                    << ok;
    QTest::addRow("file without line end") << withFile << QByteArray("Hunter22 ;x") << 0600 << noEnv << false
                                           << reader << ok;
    // "user2 = rep2   ; reports only" loads user "rep2": the spaces around "=" and the text after
    // ";" are dropped in qvn.conf, unlike the ";" kept inside a password file.
    QTest::addRow("environment") << hosts + "user2 = rep2   ; reports only\n" << QByteArray() << -1
                                 << QStringList{"", "", "E-Hunter22"} << false
                                 << QStringList{"", "", "rep2:E-Hunter22"} << ok;
    // Site 0 may also be configured; its key is password_file0, but the file is still site1.pw
    // because that is the only name settings() writes.
    QTest::addRow("in-house from file") << hosts + "user0=pub\npassword_file0=site1.pw\n" << QByteArray("Hunter22\n")
                                        << 0600 << noEnv << false << QStringList{"pub:Hunter22", "", ""} << ok;
    // A password in the environment without a user for that site is ignored without error, and the
    // site keeps its built-in login.
    QTest::addRow("environment without user") << hosts << QByteArray() << -1 << QStringList{"", "Hunter22", ""}
                                              << false << builtIn << ok;

    // A password written into qvn.conf itself is refused, and the message must name the key and
    // the generic variable name "QVN_SITEN_PASSWORD".
    QTest::addRow("password in qvn.conf")
        << hosts + "user1=reader\npassword1=Hunter22\n" << QByteArray() << -1 << noEnv << false << builtIn
        << QStringList{"[sites] password1", "QVN_SITEN_PASSWORD"};
    // A bare "pass" key is refused as well.
    QTest::addRow("pass key") << hosts + "pass=Hunter22\n" << QByteArray() << -1 << noEnv << false << builtIn
                              << QStringList{"[sites] pass"};
    // A password key in any section, whatever its case, is refused, and the message quotes section
    // and key as written.
    QTest::addRow("password in another section") << hosts + "[ftp]\nPassword = Hunter22\n" << QByteArray() << -1
                                                  << noEnv << false << builtIn << QStringList{"[ftp] Password"};
    // Any group or other permission bit makes the file unacceptable; for 0644 the message must
    // name the setting, the file's path, its mode and the required 0600.
    QTest::addRow("file 0644") << withFile << QByteArray("Hunter22\n") << 0644 << noEnv << false << builtIn
                               << QStringList{"[sites] password_file1=site1.pw", "/site1.pw", "0644", "0600"};
    QTest::addRow("file 0640") << withFile << QByteArray("Hunter22\n") << 0640 << noEnv << false << builtIn
                               << QStringList{"[sites] password_file1=site1.pw", "0640"};
    QTest::addRow("file 0604") << withFile << QByteArray("Hunter22\n") << 0604 << noEnv << false << builtIn
                               << QStringList{"[sites] password_file1=site1.pw", "0604"};
    // Needs root, since only root can hand the file to another owner; the message must contain
    // "所有者".
    QTest::addRow("file of another user") << withFile << QByteArray("Hunter22\n") << 0600 << noEnv << true
                                          << builtIn << QStringList{"[sites] password_file1=site1.pw", "所有者"};
    QTest::addRow("file missing") << hosts + "user1=reader\npassword_file1=nothing.pw\n" << QByteArray() << -1
                                  << noEnv << false << builtIn << QStringList{"[sites] password_file1=nothing.pw"};
    // A file of more than one line is refused, and the message must contain "1 行".
    QTest::addRow("file of two lines") << withFile << QByteArray("Hunter22\nsecond\n") << 0600 << noEnv << false
                                       << builtIn << QStringList{"[sites] password_file1=site1.pw", "1 行"};
    // A file holding only a line end gives an empty password, which is refused.
    QTest::addRow("file empty") << withFile << QByteArray("\n") << 0600 << noEnv << false << builtIn
                                << QStringList{"[sites] password_file1=site1.pw"};
    // "." resolves to the folder holding qvn.conf, so the password file is a folder and is
    // refused.
    QTest::addRow("file is a folder") << hosts + "user1=reader\npassword_file1=.\n" << QByteArray() << -1 << noEnv
                                      << false << builtIn << QStringList{"[sites] password_file1=."};
    // A user with no password source is refused, and the message must name both the file key and
    // the environment variable.
    QTest::addRow("user without password") << hosts + "user1=reader\n" << QByteArray() << -1 << noEnv << false
                                           << builtIn
                                           << QStringList{"[sites] user1=reader", "password_file1",
                                                          "QVN_SITE1_PASSWORD"};
    // A password file without a matching user is refused, and the message names user1.
    QTest::addRow("file without user") << hosts + "password_file1=site1.pw\n" << QByteArray("Hunter22\n") << 0600
                                       << noEnv << false << builtIn
                                       << QStringList{"[sites] password_file1=site1.pw", "user1"};
    // user2 without a host2 is refused even though the environment supplies site 2's password.
    QTest::addRow("user without host") << QByteArray("[sites]\nhost1=rent1.example\nuser2=reader\n") << QByteArray()
                                       << -1 << QStringList{"", "", "Hunter22"} << false << builtIn
                                       << QStringList{"[sites] user2=reader", "host2"};
    // Giving one site a password both by file and by environment is refused, and the message names
    // both.
    QTest::addRow("file and environment") << withFile << QByteArray("Hunter22\n") << 0600
                                          << QStringList{"", "Hunter22-env", ""} << false << builtIn
                                          << QStringList{"[sites] password_file1=site1.pw", "QVN_SITE1_PASSWORD"};
    // An empty user value is refused even with a valid password file.
    QTest::addRow("empty user") << hosts + "user1=\npassword_file1=site1.pw\n" << QByteArray("Hunter22\n") << 0600
                                << noEnv << false << builtIn << QStringList{"[sites] user1="};
    // A password from the environment that holds a CR LF is refused, and the message names the
    // variable and the user setting.
    QTest::addRow("environment with a line end") << hosts + "user1=reader\n" << QByteArray() << -1
                                                 << QStringList{"", "Hunter22\r\nQUIT", ""} << false << builtIn
                                                 << QStringList{"QVN_SITE1_PASSWORD", "[sites] user1"};
}

void TstSiteLogins::settings()
{
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, secret);
    QFETCH(int, mode);
    QFETCH(QStringList, environment);
    QFETCH(bool, otherOwner);
    QFETCH(QStringList, logins);
    QFETCH(QStringList, error);
    // Rows that need another owner are skipped unless the test runs with an effective uid of 0.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("a file of another user can only be made as root");

    // Each row gets a fresh folder, so no password file from an earlier row is left beside this
    // qvn.conf.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qvn.conf"));
    writeFile(path, conf);
    // The file is written only when the row gives a mode, so "none" and the environment rows have
    // no site1.pw.
    if (mode >= 0) {
        writeWithMode(folder.filePath(QStringLiteral("site1.pw")), secret, mode);
        // Hands the file to another uid and gid, so that load meets a file not owned by the user
        // running it.
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(folder.filePath(QStringLiteral("site1.pw"))).constData(), 65534, 65534) == 0);
    }
    // The three ScopedEnv objects live until the function returns, so the variables are in place
    // while load runs and cleared after every row, including rows that return early.
    ScopedEnv env0(QvnConfig::sitePasswordVariable(0), environment[0]);
    ScopedEnv env1(QvnConfig::sitePasswordVariable(1), environment[1]);
    ScopedEnv env2(QvnConfig::sitePasswordVariable(2), environment[2]);

    QString message;
    // load yields something that tests false on refusal and fills message; the rows check only its
    // truth and, on success, its siteLogin entries.
    const auto c = QvnConfig::load(path, &message);
    if (!error.isEmpty()) {
        QVERIFY2(!c, "the setting was accepted");
        for (const QString &part : error)
            QVERIFY2(message.contains(part), qPrintable(message + QStringLiteral(" lacks ") + part));
        // Whatever a refusal message names, it must never contain a password, and every secret in
        // the table holds "Hunter22".
        QVERIFY2(!message.contains(QStringLiteral("Hunter22")), qPrintable(message));
        return;
    }
    QVERIFY2(c, qPrintable(message));
    QStringList read;
    // siteLogin is walked in site order, and an unset login becomes "", so the list lines up with
    // the row's logins column.
    for (const auto &login : c->siteLogin)
        read << (login.isSet() ? login.user + u':' + login.password : QString());
    QCOMPARE(read, logins);
}

// A qvn.conf the program refuses is a start-up error (exit status 2) with the message on
// standard error, before any run: here a password file others may read.
void TstSiteLogins::badSettingStopsTheStart()
{
    Sandbox sb;
    QVERIFY(sb.isValid());
    // Writes the ini entries the program needs to get as far as reading qvn.conf.
    sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
    // The qvn.conf is complete apart from the password file, so the only reason for refusal is the
    // file's mode set on the next line.
    sb.writeSysFile(QStringLiteral("qvn.conf"), "[sites]\nhost1=127.0.0.1\nuser1=reader\npassword_file1=site1.pw\n"
                                                "[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n");
    // 0644 gives others read access, which load refuses.
    writeWithMode(sb.sys() + QStringLiteral("/site1.pw"), "Hunter22\n", 0644);
    // Runs the program with the single argument "1" inside the sandbox.
    const Sandbox::Result r = sb.run({QStringLiteral("1")});
    QVERIFY(r.finished);
    // Exit status 2 is the start-up error; the refusal must not appear as a crash or a timeout,
    // which r.finished rules out first.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("[sites] password_file1=site1.pw")) && r.err.contains(QStringLiteral("0644")),
             qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("Hunter22")));
    // Nothing on standard output shows the program stopped before any run began.
    QVERIFY(r.out.isEmpty());
}

void TstSiteLogins::siteTable()
{
    const QvnConfig c = configuredSites();
    // Site 0 has no configured login, so Site returns its built-in user and password for the
    // in-house host.
    const SiteEntry inhouse = Site(c, 0);
    QCOMPARE((QStringList{inhouse.host, inhouse.user, inhouse.password}),
             (QStringList{kInhouse, "jx-sv", "ravpeck2846"}));
    // The configured login replaces only user and password; root, dload and lineTestRoot stay the
    // site's own paths.
    const SiteEntry rent1 = Site(c, 1);
    QCOMPARE((QStringList{rent1.host, rent1.user, rent1.password, rent1.root, rent1.dload, rent1.lineTestRoot}),
             (QStringList{kRent1, "reader1", "R1;pw x", "www/", "www/dload/", "www/"}));
    const SiteEntry rent2 = Site(c, 2);
    // Site 2's lineTestRoot "apps/" differs from site 1's "www/", so per-site paths are kept apart
    // while the logins are swapped.
    QCOMPARE((QStringList{rent2.user, rent2.password, rent2.lineTestRoot}), (QStringList{"reader2", "R2pw", "apps/"}));
}

void TstSiteLogins::wellKnownLogin_data()
{
    QTest::addColumn<CurrentSite>("site");
    QTest::addColumn<CurrentSite>("expected");
    // A configured host carrying its built-in login is switched to the configured one, and dload
    // stays as it was.
    QTest::addRow("rental 1") << CurrentSite{kRent1, "jx-isv01", "47qhn615wz", "a/"}
                              << CurrentSite{kRent1, "reader1", "R1;pw x", "a/"};
    // On a configured host even a login that is not built-in, as a redirection may bring, is
    // replaced by the configured one.
    QTest::addRow("rental 2 from a redirection") << CurrentSite{kRent2, "u", "p", "b/"}
                                                 << CurrentSite{kRent2, "reader2", "R2pw", "b/"};
    // A host that is no configured site keeps whatever login it has, even site 1's built-in one.
    QTest::addRow("other host keeps its login") << CurrentSite{"evil.example", "jx-isv01", "47qhn615wz", "c/"}
                                                << CurrentSite{"evil.example", "jx-isv01", "47qhn615wz", "c/"};
}

void TstSiteLogins::wellKnownLogin()
{
    QFETCH(CurrentSite, site);
    QFETCH(CurrentSite, expected);
    // ResetWellKnownLogin changes site in place; the comparison uses the changed value.
    ResetWellKnownLogin(configuredSites(), site);
    QVERIFY2(site == expected, qPrintable(shown(site)));
}

// The redirection table carries the built-in logins; with sites 1 and 2 configured the
// entries still match and route, the sites are reached with their configured logins, and
// a configured login never goes with any other host.
void TstSiteLogins::redirection_data()
{
    QTest::addColumn<CurrentSite>("start");
    // Each entry is one redirection line: connection and path it matches, then connection and path
    // it sends to.
    QTest::addColumn<QStringList>("entry");  // from connection, from path, to connection, to path
    QTest::addColumn<int>("applied");
    QTest::addColumn<CurrentSite>("after");

    const CurrentSite rent1Configured{kRent1, "reader1", "R1;pw x", "www/dload/"};
    const CurrentSite rent2Configured{kRent2, "reader2", "R2pw", "dload2/"};
    const QStringList oneToTwo{builtIn1(), "www/dload/", builtIn2(), "dload2/"};

    // An entry written with site 1's built-in login still matches a site already using its
    // configured login, and the target, site 2, is reached with site 2's configured login.
    QTest::addRow("configured site, built-in entry") << rent1Configured << oneToTwo << 1 << rent2Configured;
    // A list row carrying site 1's built-in login matches the same way and lands on site 2's
    // configured login.
    QTest::addRow("built-in login of a list row")
        << CurrentSite{kRent1, "jx-isv01", "47qhn615wz", "www/dload/"} << oneToTwo << 1 << rent2Configured;
    // No entry matches, so 0 is returned, yet site 1's built-in login is still replaced by its
    // configured one.
    QTest::addRow("no entry matches: the row's login is the configured one")
        << CurrentSite{kRent1, "jx-isv01", "47qhn615wz", "files/"} << oneToTwo << 0
        << CurrentSite{kRent1, "reader1", "R1;pw x", "files/"};
    // A target on another host with site 1's built-in credentials receives them as written; the
    // configured login never follows them off site 1's host.
    QTest::addRow("to another host with site 1's built-in login")
        << rent1Configured << QStringList{builtIn1(), "www/dload/", builtIn1("evil.example"), "x/"} << 1
        << CurrentSite{"evil.example", "jx-isv01", "47qhn615wz", "x/"};
    // Between two hosts that are no configured sites, the built-in credentials are matched and
    // carried as they are.
    QTest::addRow("another host with site 1's built-in login stays as it is")
        << CurrentSite{"evil.example", "jx-isv01", "47qhn615wz", "www/dload/"}
        << QStringList{builtIn1("evil.example"), "www/dload/", builtIn1("evil2.example"), "y/"} << 1
        << CurrentSite{"evil2.example", "jx-isv01", "47qhn615wz", "y/"};
    // The entry's source is another host, so site 1 with its configured login does not match, and
    // nothing changes.
    QTest::addRow("configured site does not match another host's entry")
        << rent1Configured << QStringList{builtIn1("evil.example"), "www/dload/", builtIn2(), "z/"} << 0
        << rent1Configured;
    // A target on site 1's host that names its own login keeps that login instead of receiving
    // site 1's configured one.
    QTest::addRow("to site 1's host with another login")
        << CurrentSite{kRent2, "reader2", "R2pw", "www/dload/"}
        << QStringList{builtIn2(), "www/dload/", MakeConnectionText(kRent1, "someone", "else"), "w/"} << 1
        << CurrentSite{kRent1, "someone", "else", "w/"};
    // Host names compare case-sensitively: "RENT1.example" is not site 1, so neither the entry
    // matches nor the login changes.
    QTest::addRow("host written in another case is another host")
        << CurrentSite{"RENT1.example", "jx-isv01", "47qhn615wz", "files/"} << oneToTwo << 0
        << CurrentSite{"RENT1.example", "jx-isv01", "47qhn615wz", "files/"};
    // The built-in user with a different password is not the built-in login, so the entry does not
    // match and the login stays.
    QTest::addRow("other password is no built-in login")
        << CurrentSite{kRent1, "jx-isv01", "other", "www/dload/"} << oneToTwo << 0
        << CurrentSite{kRent1, "jx-isv01", "other", "www/dload/"};
    // The in-house host is unconfigured, so its built-in login matches the entry, and the target,
    // site 1, gets its configured login.
    QTest::addRow("unconfigured in-house host keeps its built-in login")
        << CurrentSite{kInhouse, "jx-sv", "ravpeck2846", "data/dload/"}
        << QStringList{builtIn0(), "data/dload/", builtIn1(), "www/dload/"} << 1 << rent1Configured;
}

void TstSiteLogins::redirection()
{
    QFETCH(CurrentSite, start);
    QFETCH(QStringList, entry);
    QFETCH(int, applied);
    QFETCH(CurrentSite, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mainte.txt"));
    // The single entry is encoded with the same key pair that ApplyRedirection receives, then
    // written as Latin-1 text.
    const QString text = MainteText({{0, true, entry[0], entry[1], entry[2], entry[3]}}, kKeyA, kKeyB);
    writeFile(path, text.toLatin1());
    CurrentSite site = start;
    // ApplyRedirection returns how many entries it applied and changes site in place.
    QCOMPARE(ApplyRedirection(configuredSites(), ReadMainteFile(path).data, kKeyA, kKeyB, site), applied);
    QVERIFY2(site == after, qPrintable(shown(site)));
}

// Built-in logins are logged as they always were; a configured password shows as ****,
// in the check's lines and in the publishing run's login lines alike.
void TstSiteLogins::loggedLogin()
{
    const QvnConfig configured = configuredSites();
    // With no configured logins the log line is host, user and password run together, the full
    // built-in password included.
    QCOMPARE(LoggedLogin(QvnConfig{}, kRent1, "jx-isv01", "47qhn615wz"), QStringLiteral("rent1.examplejx-isv0147qhn615wz"));
    // The unconfigured in-house site still logs its built-in password in full.
    QCOMPARE(LoggedLogin(configured, kInhouse, "jx-sv", "ravpeck2846"), QStringLiteral("ftp.inhouse.examplejx-svravpeck2846"));
    // A configured site's password is shown as "****" after host and user.
    QCOMPARE(LoggedLogin(configured, kRent1, "reader1", "R1;pw x"), QStringLiteral("rent1.examplereader1****"));
    QCOMPARE(LoggedLogin(configured, kRent2, "reader2", "R2pw"), QStringLiteral("rent2.examplereader2****"));
    // An empty password adds nothing to the line, not even "****".
    QCOMPARE(LoggedLogin(configured, "h", "u", QString()), QStringLiteral("hu"));

    Installation inst;
    inst.config = configured;
    D000F w;
    UploadLog log(m_dir.path(), QStringLiteral("unused"));
    // The publishing run reads the configured logins from inst.config, so its site text masks the
    // same way LoggedLogin does.
    PublishRun run(inst, w, log);
    // siteText reflects the last useSite call, so switching back to site 0 must show the built-in
    // password in full again.
    run.useSite(1, QStringLiteral("/www/"));
    QCOMPARE(run.siteText(), QStringLiteral("rent1.examplereader1****"));
    run.useSite(0, QStringLiteral("/www/"));
    QCOMPARE(run.siteText(), QStringLiteral("ftp.inhouse.examplejx-svravpeck2846"));
}

// A customer's update check with logins of its own for both rental hosts (site 1's
// password from an owner-only file, site 2's from the environment) against servers that
// know only those logins: the check logs in, follows a redirection written with the
// built-in logins to host 2, fetches the list by FTP there, merges the list it refers to
// on host 1 (named with host 1's built-in login), puts its environment report on host 1,
// and its log shows **** for the passwords.
void TstSiteLogins::updateCheckLogsInWithConfiguredLogins()
{
    // password1 holds a ";" and a space, which the settings must carry intact from the file to the
    // FTP login.
    const QString password1 = QStringLiteral("Rd-9x;q w");
    const QString password2 = QStringLiteral("Sx7-host2");
    UpdateSites::Options options;
    options.acceptLogins = false;  // the built-in users are unknown to both servers
    // Each server is started with "--account" and only the configured user and password, so a
    // login with the built-in ones would fail.
    options.host1Faults = {QStringLiteral("--account"), QStringLiteral("reader1:") + password1};
    options.host2Extra = {QStringLiteral("--account"), QStringLiteral("reader2:") + password2};
    UpdateSites sites(options);
    QVERIFY2(sites.start(), qPrintable(sites.error()));

    const QString base = m_dir.path() + QStringLiteral("/e2e");
    const QString sys = base + QStringLiteral("/sys");
    QDir().mkpath(sys);
    // Site 1 takes its password from site1.pw and site 2 from the environment, since user2 has no
    // password_file2.
    writeFile(sys + QStringLiteral("/qvn.conf"),
              QStringLiteral("[sites]\nhost0=127.0.0.3\nhost1=%1\nhost2=%2\nuser1=reader1\npassword_file1=site1.pw\n"
                             "user2=reader2\n")
                  .arg(UpdateSites::host1(), UpdateSites::host2())
                  .toUtf8());
    // The file must be mode 0600 and end in one line end, or load refuses it.
    writeWithMode(sys + QStringLiteral("/site1.pw"), password1.toUtf8() + "\n", 0600);
    // The variable must be set before load on the next lines, because load reads it then; env2
    // keeps it set for the rest of the test.
    ScopedEnv env2(QvnConfig::sitePasswordVariable(2), password2);
    QString error;
    const auto config = QvnConfig::load(sys + QStringLiteral("/qvn.conf"), &error);
    QVERIFY2(config, qPrintable(error));

    Installation inst;
    inst.AppPath = sys;
    inst.ProgramNo = 123;
    inst.KeyByteText = QStringLiteral("3C");
    inst.RegPrefix = QStringLiteral("L");
    inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(inst.AppPath));
    inst.config = *config;
    sites.configure(inst.config);
    // Saving DLList as "ftp" makes the check fetch the lists by FTP.
    SaveSetting(inst.SettingsApp(), "INI", "DLList", QStringLiteral("ftp"));

    // Host 1 sends the check to host 2 by an entry written with the built-in logins; the
    // list there refers to one more list on host 1, by host 1's built-in login too.
    const QDateTime date(QDate(2026, 12, 1), QTime(9, 0));
    // Writes the rows to a scratch database, removed first so no earlier rows remain, with the
    // same key pair the installation uses, and returns the file's bytes for upload.
    auto listOf = [&](const QList<ManifestRow> &rows) {
        const QString scratch = m_dir.path() + QStringLiteral("/list.mdb");
        QFile::remove(scratch);
        WriteListDatabase(rows, inst.config.keyA, kKeyB, scratch, true);
        return readFile(scratch);
    };
    auto fileRow = [&](const QString &name) {
        return ManifestRow{0, MakeConnectionText(UpdateSites::host1(), "qvn", "secret"), QStringLiteral("/www/files"),
                           QString(), QStringLiteral("data\\"), name, date, 10};
    };
    // The reference row names host 1 by its built-in login; the check can reach /ref/ only if it
    // swaps in site 1's configured login.
    const ManifestRow reference{0, builtIn1(UpdateSites::host1()), QStringLiteral("/ref/"), QString(), QString(),
                                QStringLiteral("list.txt"), date, 0};
    QVERIFY(sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n"));
    // mainte.txt on host 1 redirects www/dload/ to dload2/ on host 2, both sides written with the
    // built-in logins.
    QVERIFY(sites.ftp(1).writeFile(
        QStringLiteral("www/mainte.txt"),
        MainteText({{0, false, builtIn1(UpdateSites::host1()), "www/dload/", builtIn2(UpdateSites::host2()), "dload2/"}},
                   inst.config.keyA, kKeyB)
            .toLatin1()));
    // Host 2's list holds one file row and the reference to the second list on host 1.
    QVERIFY(sites.ftp(2).writeFile(QStringLiteral("www/dload2/000123.mdb"), listOf({fileRow("a.txt"), reference})));
    // The referenced list on host 1 holds two more file rows, which the check must merge into the
    // first.
    QVERIFY(sites.ftp(1).writeFile(QStringLiteral("ref/000123.mdb"), listOf({fileRow("b.txt"), fileRow("c.txt")})));

    D000F w;
    auto *ftp = new FtpClient;
    // Points the client at the port the test servers listen on.
    ftp->Port = sites.ftpPort();
    w.setFtp(ftp);
    w.intRunmode = 1;
    UpdateCheck(inst, w, 1);
    const QString log = w.txtLog();

    // After a successful check the setting mainte/dload holds "1".
    QCOMPARE(GetSetting(inst.SettingsApp(), "mainte", "dload", "<none>"), QStringLiteral("1"));
    // Each download line shows host, configured user and "****"; host 2's list is named first,
    // then host 1's referenced list.
    QVERIFY2(log.contains(QStringLiteral("0127.0.0.2reader2****/www/dload2/000123.mdbからダウンロード成功\r\n")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("0127.0.0.1reader1****/ref/000123.mdbからダウンロード成功\r\n")),
             qPrintable(log));
    {
        auto db = OpenListDatabase(inst.DbWorkspace, base + QStringLiteral("/Dload/000123.mdb"));
        // Three records: a.txt from host 2's list, then b.txt and c.txt from the list it refers
        // to; the reference row itself is not among them.
        QCOMPARE(db->openRecordset(QStringLiteral("T000"))->recordCount(), 3);  // a.txt, then b.txt and c.txt merged
    }
    // Host 1 took the environment report from its configured user.
    QCOMPARE(QDir(sites.ftp(1).path(QStringLiteral("www"))).entryList({QStringLiteral("000123-*.dat")}).size(), 1);
    // Neither password is in the log box nor in the download log written from it.
    const QStringList logFiles = QDir(base + QStringLiteral("/Dload")).entryList({QStringLiteral("*Download.Log")});
    // Exactly one download log is written, and it is the file checked below.
    QCOMPARE(logFiles.size(), 1);
    const QByteArray logFile = readFile(base + QStringLiteral("/Dload/") + logFiles.first());
    // Both passwords are checked in both places: the text of the log box and the bytes of the log
    // file.
    for (const QString &secret : {password1, password2}) {
        QVERIFY2(!log.contains(secret), qPrintable(log));
        QVERIFY(!logFile.contains(secret.toLatin1()));
    }
}

QTEST_GUILESS_MAIN(TstSiteLogins)
#include "tst_sitelogins.moc"
