/*
 * Tests the platform layer: QvnConfig loading with its defaults, values, refusals and TLS
 * settings; CP932 conversion; the per-user settings file; the single-instance lock's folder checks
 * when XDG_RUNTIME_DIR is unset; and the CPU cost of yieldToEventLoop. initTestCase points
 * XDG_CONFIG_HOME into the temporary directory, so every settings file these tests write lands
 * under cfg, as settingsRoundTrip checks. The tests that change environment variables put them
 * back before they finish.
 */
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "platform/os/process.h"
#include "platform/os/settingsstore.h"
#include "platform/os/yield.h"
#include "support/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvn;
using namespace qvn::test;

namespace {
// A file's permission bits as the system keeps them (-1 when it cannot be read).
int modeOf(const QString &path)
{
    // lstat does not follow a symlink, and masking with 07777 keeps the permission, setuid, setgid
    // and sticky bits while dropping the file type, so a regular file with mode 0100600 reads as
    // 0600.
    struct stat st = {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are added, with the microsecond parts summed before scaling; 0.4 s plus
    // 0.3 s of microseconds gives 700000 / 1e6 = 0.7.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

class TstPlatform : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // This must be set before any settings call, so that settingsFilePath resolves below this
        // test's own folder and not the user's real configuration.
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
    }

    void configDefaults()
    {
        QString error;
        // The file does not exist, and load still succeeds with every default.
        const auto c = QvnConfig::load(m_dir.path() + QStringLiteral("/none.conf"), &error);
        QVERIFY(c);
        QCOMPARE(c->ftpPort, quint16(21));
        QCOMPARE(c->httpPort, quint16(80));
        QCOMPARE(c->codePage, QStringLiteral("CP932"));
        QCOMPARE(c->shutdownCommand, QStringLiteral("systemctl poweroff"));
        QCOMPARE(c->connections, 1);
        QVERIFY(c->pipelining);
        QVERIFY(c->uiMode == QvnConfig::UiMode::Auto);
    }

    void configValues()
    {
        const QString path = m_dir.path() + QStringLiteral("/qvn.conf");
        // The text covers a # comment line, spaces around =, a trailing ; comment on a value, and
        // mixed-case words (Console, Off); host2 is never given and so reads as empty.
        writeFile(path, "# site hosts\n[sites]\nhost0=ftp0.example.test\nhost1 = 127.0.0.1   ; rental 1\n"
                        "[ports]\nftp=2121\nhttp=8080\n[scramble]\nkey_a=A5\n[inhouse]\nserver=/srv/share\n"
                        "[text]\ncodepage=EUC-JP\n[ui]\nmode=Console\n[system]\nshutdown_command=/bin/echo off\n"
                        "[transfer]\nconnections=16\npipelining=Off\n");
        QString error;
        const auto c = QvnConfig::load(path, &error);
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(c->host[0], QStringLiteral("ftp0.example.test"));
        QCOMPARE(c->host[1], QStringLiteral("127.0.0.1"));
        QCOMPARE(c->host[2], QString());
        QCOMPARE(c->ftpPort, quint16(2121));
        QCOMPARE(c->httpPort, quint16(8080));
        // The two characters are read as hex, so A5 becomes 0xA5.
        QCOMPARE(c->keyA, quint8(0xA5));
        QCOMPARE(c->inhouseServer, QStringLiteral("/srv/share"));
        QCOMPARE(c->codePage, QStringLiteral("EUC-JP"));
        QVERIFY(c->uiMode == QvnConfig::UiMode::Console);
        QCOMPARE(c->shutdownCommand, QStringLiteral("/bin/echo off"));
        QCOMPARE(c->connections, 16);
        QVERIFY(!c->pipelining);
    }

    void configErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("named");
        // Each row must fail to load with an error naming the key. Ports of 0 and 70000 are
        // refused while 2121 and 8080 load; connections of 0 and 17 are refused while 16 loads.
        QTest::addRow("port-letters") << QByteArray("[ports]\nftp=abc\n") << "ftp";
        QTest::addRow("port-zero") << QByteArray("[ports]\nhttp=0\n") << "http";
        QTest::addRow("port-big") << QByteArray("[ports]\nftp=70000\n") << "ftp";
        QTest::addRow("key-three-digits") << QByteArray("[scramble]\nkey_a=123\n") << "key_a";
        QTest::addRow("key-not-hex") << QByteArray("[scramble]\nkey_a=XY\n") << "key_a";
        QTest::addRow("codepage-unknown") << QByteArray("[text]\ncodepage=NOPE-42\n") << "codepage";
        QTest::addRow("ui-mode") << QByteArray("[ui]\nmode=fancy\n") << "mode";
        QTest::addRow("shutdown-empty") << QByteArray("[system]\nshutdown_command=\n") << "shutdown_command";
        QTest::addRow("connections-zero") << QByteArray("[transfer]\nconnections=0\n") << "connections";
        QTest::addRow("connections-big") << QByteArray("[transfer]\nconnections=17\n") << "connections";
        QTest::addRow("connections-word") << QByteArray("[transfer]\nconnections=four\n") << "connections";
        QTest::addRow("pipelining-word") << QByteArray("[transfer]\npipelining=yes\n") << "pipelining";
        // The value holds bytes that are not valid UTF-8, and the error names the encoding rather
        // than the key.
        QTest::addRow("not-utf8") << QByteArray("[sites]\nhost0=\x82\xa0\xff\n") << "UTF-8";
        QTest::addRow("ftps-word") << QByteArray("[security]\nftps=yes\n") << "[security] ftps";
        QTest::addRow("ca-file-missing") << QByteArray("[security]\nca_file=no-such.pem\n") << "[security] ca_file";
        // bad.conf is the file this test writes just before loading, so it exists but is not PEM.
        QTest::addRow("ca-file-not-pem") << QByteArray("[security]\nca_file=bad.conf\n") << "[security] ca_file";
        QTest::addRow("ca-file-empty") << QByteArray("[security]\nca_file=\n") << "[security] ca_file";
        QTest::addRow("http-scheme") << QByteArray("[http]\nscheme=ftp\n") << "[http] scheme";
    }
    void configErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, named);
        const QString path = m_dir.path() + QStringLiteral("/bad.conf");
        writeFile(path, text);
        QString error;
        QVERIFY(!QvnConfig::load(path, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }

    // TLS settings: off by default; a CA file is named relative to the program folder.
    void configSecurity()
    {
        QString error;
        const auto none = QvnConfig::load(m_dir.path() + QStringLiteral("/none.conf"), &error);
        QVERIFY(none && !none->ftpsRequired && none->caFile.isEmpty() && !none->https);
        // Needs openssl on the PATH; it makes a self-signed P-256 certificate so that ca_file can
        // name a real PEM file.
        QVERIFY(QProcess::execute(QStringLiteral("openssl"),
                                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=t"), QStringLiteral("-keyout"),
                                   m_dir.path() + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                                   m_dir.path() + QStringLiteral("/ca.pem")})
                == 0);
        const QString path = m_dir.path() + QStringLiteral("/tls.conf");
        // Required is given with spaces around = and a trailing comment; the test expects ca.pem
        // to resolve against the folder holding tls.conf.
        writeFile(path, "[security]\nftps = Required  ; TLS for every login\nca_file=ca.pem\n[http]\nscheme=https\n");
        const auto c = QvnConfig::load(path, &error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY(c->ftpsRequired);
        QCOMPARE(c->caFile, m_dir.path() + QStringLiteral("/ca.pem"));
        QVERIFY(c->https);
        // ftps=off must also load and must leave TLS not required.
        writeFile(path, "[security]\nftps=off\n");
        QVERIFY(!QvnConfig::load(path, &error)->ftpsRequired);
    }

    void codePage()
    {
        setAnsiCodePage(QStringLiteral("CP932"));
        const QString text = QStringLiteral("プログラム=ﾀﾞｳﾝﾛｰﾄﾞ①");
        const auto bytes = encodeAnsi(text);
        QVERIFY(bytes);
        QCOMPARE(bytes->left(2), QByteArray("\x83\x76"));  // プ in Shift-JIS
        // The bytes must decode back to exactly the original text, half-width kana and circled
        // digit included.
        QCOMPARE(decodeAnsi(*bytes), std::optional<QString>(text));
        QVERIFY(!decodeAnsi(QByteArray("\x82")));            // a lead byte with nothing after it
        QVERIFY(!decodeAnsi(QByteArray("ok\x81\x20")));       // an invalid trail byte
        QVERIFY(!encodeAnsi(QStringLiteral("한국어")));       // no mapping in CP932
        // The lossy form puts ? in place of each character without a mapping, so a한b gives a?b.
        QCOMPARE(encodeAnsiLossy(QStringLiteral("a한b")), QByteArray("a?b"));
    }

    void settingsRoundTrip()
    {
        const QString app = QStringLiteral("Testqv");
        // A key that is absent returns the default passed in.
        QCOMPARE(GetSetting(app, "INI", "DLメンテナンスの停止", "none"), QStringLiteral("none"));
        SaveSetting(app, "INI", "DLメンテナンスの停止", "1");
        SaveSetting(app, "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "50000");
        // Rewriting a key in INI after mainte has been added must keep INI first in the file, as
        // the exact file contents compared below require.
        SaveSetting(app, "INI", "DLメンテナンスの停止", "0");
        QCOMPARE(GetSetting(app, "INI", "DLメンテナンスの停止"), QStringLiteral("0"));
        QCOMPARE(GetSetting(app, "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度"), QStringLiteral("50000"));
        QFile f(settingsFilePath(app));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[INI]\nDLメンテナンスの停止=0\n[mainte]\nﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度=50000\n"));
        // The path ends with /cfg/qvn/ and the application name plus .ini.
        QVERIFY(settingsFilePath(app).endsWith(QStringLiteral("/cfg/qvn/Testqv.ini")));
    }

    void settingsUnwritableLocation()
    {
        // The settings folder's place is taken by a plain file: the write must fail loudly.
        const QString home = m_dir.path() + QStringLiteral("/blocked");
        writeFile(home, "not a folder");
        // The old value is saved so that later tests still resolve the settings path below cfg.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
        QVERIFY_THROWS_EXCEPTION(SettingsError, SaveSetting("Xqv", "INI", "k", "v"));
        // A multi-line value must also throw SettingsError in this location.
        QVERIFY_THROWS_EXCEPTION(SettingsError, SaveSetting("Xqv", "INI", "k", "two\nlines"));
        qputenv("XDG_CONFIG_HOME", saved);
    }

    // The settings file holds what the runs remember per user; it is written readable by
    // its owner only, and a file left with wider rights is tightened by the next write.
    void settingsFileIsPrivate()
    {
        const QString app = QStringLiteral("Privateqv");
        SaveSetting(app, "INI", "k", "1");
        QCOMPARE(modeOf(settingsFilePath(app)), 0600);
        // The file is widened to 0644 here, so the next save has to bring it back to 0600.
        QCOMPARE(chmod(QFile::encodeName(settingsFilePath(app)).constData(), 0644), 0);
        SaveSetting(app, "INI", "k", "2");
        QCOMPARE(modeOf(settingsFilePath(app)), 0600);
        QCOMPARE(GetSetting(app, "INI", "k"), QStringLiteral("2"));
    }

    // Without XDG_RUNTIME_DIR the instance lock goes into a folder of this user's own in
    // the temporary folder; a folder there that another user could have prepared is
    // refused, not used.
    void instanceLockWithoutRuntimeDir_data()
    {
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<bool>("usable");
        QTest::addRow("nothing-there") << "" << true;
        QTest::addRow("own-private-folder") << "private" << true;
        QTest::addRow("symlink-to-a-folder") << "symlink" << false;
        QTest::addRow("open-to-others") << "open" << false;
        QTest::addRow("plain-file") << "file" << false;
        QTest::addRow("other-owner") << "foreign" << false;
    }
    void instanceLockWithoutRuntimeDir()
    {
        QFETCH(QString, prepared);
        QFETCH(bool, usable);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
        // Restores both variables on every exit, including QSKIP and failed checks; isNull tells a
        // variable that was unset from one that was set to empty.
        const auto restore = qScopeGuard([&] {
            savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
            savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        // The name is qvn- followed by the user id, so uid 1000 gives qvn-1000 inside TMPDIR.
        const QString folder = tmp.path() + QStringLiteral("/qvn-%1").arg(getuid());
        const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // mkdir's mode is narrowed by the umask, so the open case is widened to 0777 explicitly on
        // the next step.
        if (prepared == u"private" || prepared == u"open" || prepared == u"foreign")
            QCOMPARE(mkdir(QFile::encodeName(folder).constData(), prepared == u"open" ? 0777 : 0700), 0);
        if (prepared == u"open")
            QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0777), 0);
        // Giving a folder to another uid usually needs privileges, so the row is skipped where
        // chown fails.
        if (prepared == u"foreign" && chown(QFile::encodeName(folder).constData(), getuid() + 1, getgid()) != 0)
            QSKIP("cannot give a folder to another user here");
        // The link points to elsewhere; the check at the end shows the lock placed nothing there.
        if (prepared == u"symlink")
            QVERIFY(QFile::link(elsewhere, folder));
        if (prepared == u"file")
            writeFile(folder, "planted");

        {
            // The block ends both instances before the elsewhere folder is checked.
            SingleInstance first;
            QCOMPARE(first.acquired(), usable);
            QCOMPARE(first.error().isEmpty(), usable);
            if (usable) {
                QVERIFY(SingleInstance::lockPath().startsWith(folder + u'/'));
                QVERIFY(QFileInfo::exists(SingleInstance::lockPath()));
                QCOMPARE(modeOf(folder), 0700);
                SingleInstance second;
                // A second instance in the same process must fail to acquire the lock without
                // reporting an error.
                QVERIFY(!second.acquired());
                QVERIFY(second.error().isEmpty());
            } else {
                // A refused folder must be named in the error text.
                QVERIFY2(first.error().contains(folder), qPrintable(first.error()));
            }
        }
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void doEventsDoesNotSpin()
    {
        // A polling loop of one second must leave the core almost idle.
        bool fired = false;
        // The timer can only fire if yieldToEventLoop runs queued events.
        QTimer::singleShot(200, [&] { fired = true; });
        const double before = cpuSeconds();
        QElapsedTimer t;
        t.start();
        int passes = 0;
        while (t.elapsed() < 1000) {
            yieldToEventLoop();
            ++passes;
        }
        const double used = cpuSeconds() - before;
        QVERIFY(fired);
        // Under half a CPU second across one second of polling, and more than 20 passes, so each
        // call waits instead of spinning yet still returns on average within 50 ms.
        QVERIFY2(used < 0.5, qPrintable(QStringLiteral("cpu %1 s in %2 passes").arg(used).arg(passes)));
        QVERIFY(passes > 20);  // and it still comes back often
    }
};

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
