// Installation benchmark: the installation run over a local vsftpd, beside lftp's mirror
// of the same files over one connection, in the same run.
//
//   bench_install [REPEATS] [SMALL_COUNT] [LARGE_COUNT] [LARGE_MIB]
//       defaults: 3 repeats, 1,000 files of 10 KiB, 10 files of 100 MiB
//
// Needs root (vsftpd logs local users in through PAM), /usr/sbin/vsftpd and lftp. The
// dedicated local user qvnftp (password "secret", shell /bin/sh, listed in /etc/shells,
// not in /etc/ftpusers) is made when missing. vsftpd runs in the foreground on
// 127.0.0.1 with passive ports on loopback and without its sandbox (seccomp, isolate),
// which do not work in containers.
//
// The installation run is timed in this process (list database, settings, transfer
// window and FTP control as the qvn executable sets them up), from its first to its last
// step: consent check, events, every row fetched, size-checked and written back, logout,
// download log. lftp runs "mirror" of the same folder. Times are medians of the repeats;
// the last line is "ratio small=<ours/lftp> large=<ours/lftp>".
#include "install/installrun.h"
#include "common/unscramble.h"
#include "platform/config.h"
#include "platform/database.h"
#include "platform/ftpclient.h"
#include "platform/settingsstore.h"
#include "startup/globals.h"
#include "update/listdb.h"
#include "window/d000f.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace qvn;

namespace {

const QString kUser = QStringLiteral("qvnftp");
const QString kPassword = QStringLiteral("secret");

void say(const QString &s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &s)
{
    std::fprintf(stderr, "bench_install: %s\n", s.toUtf8().constData());
    std::exit(2);
}

bool sh(const QString &script)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}) == 0;
}

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QByteArray pattern(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xff);
    }
    return b;
}

struct FileSet
{
    QString folder;  // under the FTP root
    QStringList names;
    qint64 size = 0;
};

FileSet makeFiles(const QString &root, const QString &folder, int count, qint64 size)
{
    FileSet set{folder, {}, size};
    QDir().mkpath(root + u'/' + folder);
    const QByteArray chunk = pattern(qMin<qint64>(size, 1 << 20), count);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1%2.dat").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        QFile f(root + u'/' + folder + u'/' + name);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + f.fileName());
        for (qint64 left = size; left > 0; left -= chunk.size())
            f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
        set.names << name;
    }
    return set;
}

// One timed installation run of a file set into a fresh installation folder.
double runOurs(const FileSet &set, quint16 port, const QString &work)
{
    const QString setup = work + QStringLiteral("/App");
    QDir(setup).removeRecursively();
    QDir().mkpath(setup + QStringLiteral("/sys"));
    QDir().mkpath(setup + QStringLiteral("/Dload"));
    AppPath = setup + QStringLiteral("/sys");
    SaveSetting(SettingsApp(), "setup", "path", setup);
    SaveSetting(SettingsApp(), "INI", "DLメンテナンスのUpLoad", "01");
    SaveSetting(SettingsApp(), "mainte", "mainte.flg", "0120");
    SaveSetting(SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "0");

    const QString list = setup + QStringLiteral("/Dload/000123.mdb");
    {
        auto db = Database::create(DbWorkspace, list, ListConnectString());
        CreateListTables(*db);
        const QString conn = Scramble(config().keyA, 0x3C,
                                      QStringLiteral("URL=127.0.0.1;UserName=%1;Password=%2;").arg(kUser, kPassword));
        Transaction t(*db);
        int n = 0;
        for (const QString &name : set.names)
            db->execute(QStringLiteral("INSERT INTO T000 (L000, M010, M011, M012, M013, M014, L001, L002, I000, I001) "
                                       "VALUES (?, ?, ?, '', ?, ?, ?, 0, 3, 0)"),
                        {++n, conn, set.folder + u'/', name, set.folder + u'\\', set.size});
        t.commit();
        db->close();
    }

    D000F w;
    auto *ftp = new FtpClient;
    ftp->Port = port;
    w.setFtp(ftp);
    QElapsedTimer t;
    t.start();
    // QVN_BENCH_TRACE=1 prints every log-box line with the milliseconds since the start.
    if (qEnvironmentVariableIsSet("QVN_BENCH_TRACE"))
        QObject::connect(&w, &D000F::logAppended, [&t](const QString &text) {
            std::printf("%8.2f %s", t.nsecsElapsed() / 1e6, text.toUtf8().constData());
        });
    InstallRun(w);
    const double seconds = t.nsecsElapsed() / 1e9;

    if (!w.txtLog().endsWith(QStringLiteral("DL終了")))
        fail(QStringLiteral("the installation run did not finish:\n") + w.txtLog().right(2000));
    for (const QString &name : set.names) {
        if (QFileInfo(setup + QStringLiteral("/Dload/") + set.folder + u'/' + name).size() != set.size)
            fail(QStringLiteral("wrong size after our run: ") + name);
    }
    return seconds;
}

double runLftp(const FileSet &set, quint16 port, const QString &work)
{
    const QString dest = work + QStringLiteral("/lftp");
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    const QString script = QStringLiteral("set ftp:passive-mode on; set ftp:ssl-allow no; set net:max-retries 1; "
                                          "set mirror:parallel-transfer-count 1; open -u %1,%2 -p %3 127.0.0.1; "
                                          "mirror %4 %5/%4")
                               .arg(kUser, kPassword)
                               .arg(port)
                               .arg(set.folder, dest);
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral("lftp"), {QStringLiteral("-c"), script});
    const double seconds = t.nsecsElapsed() / 1e9;
    if (rc != 0)
        fail(QStringLiteral("lftp failed"));
    for (const QString &name : set.names) {
        if (QFileInfo(dest + u'/' + set.folder + u'/' + name).size() != set.size)
            fail(QStringLiteral("wrong size after lftp: ") + name);
    }
    return seconds;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto arg = [&](int i, int def) { return argc > i ? QString::fromLocal8Bit(argv[i]).toInt() : def; };
    const int repeats = arg(1, 3);
    const int smallCount = arg(2, 1000);
    const int largeCount = arg(3, 10);
    const qint64 largeMiB = arg(4, 100);

    if (geteuid() != 0)
        fail(QStringLiteral("needs root (vsftpd logs local users in through PAM)"));
    if (!QFile::exists(QStringLiteral("/usr/sbin/vsftpd")))
        fail(QStringLiteral("/usr/sbin/vsftpd missing"));
    if (!sh(QStringLiteral("id %1 >/dev/null 2>&1 || useradd --home-dir /var/lib/%1 --shell /bin/sh %1").arg(kUser))
        || !sh(QStringLiteral("mkdir -p /var/lib/%1 && chown %1 /var/lib/%1 && echo '%1:%2' | chpasswd -c SHA512")
                   .arg(kUser, kPassword))
        || !sh(QStringLiteral("grep -qx /bin/sh /etc/shells && ! grep -qx %1 /etc/ftpusers 2>/dev/null").arg(kUser)))
        fail(QStringLiteral("cannot prepare the local user ") + kUser);

    QTemporaryDir work(QStringLiteral("/tmp/qvn-bench-install-XXXXXX"));
    const QString root = work.path() + QStringLiteral("/ftp");
    QDir().mkpath(root);
    qputenv("XDG_CONFIG_HOME", (work.path() + QStringLiteral("/config")).toLocal8Bit());
    RegPrefix = QStringLiteral("B");
    ProgramNo = 123;
    KeyByteText = QStringLiteral("3C");
    DbWorkspace = Workspace{QStringLiteral("USER"), QStringLiteral("QVﾕｰｻﾞｰ"), QStringLiteral("RZ5174"),
                            QString(), true};

    say(QStringLiteral("preparing %1 x %2 KiB and %3 x %4 MiB ...").arg(smallCount).arg(10).arg(largeCount).arg(largeMiB));
    const FileSet small = makeFiles(root, QStringLiteral("small"), smallCount, 10 * 1024);
    const FileSet large = makeFiles(root, QStringLiteral("large"), largeCount, largeMiB * 1024 * 1024);
    sh(QStringLiteral("chmod 755 '%1' '%2' && chown -R %3 '%2'").arg(work.path(), root, kUser));

    const quint16 port = freePort();
    const quint16 pasv = quint16(41000 + (port % 90) * 200);
    const QString conf = work.path() + QStringLiteral("/vsftpd.conf");
    {
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the vsftpd configuration"));
        f.write(QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                               "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_root=%2\n"
                               "chroot_local_user=NO\npasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=%3\n"
                               "pasv_max_port=%4\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                               "pam_service_name=vsftpd\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
                               "userlist_enable=NO\nxferlog_enable=NO\nssl_enable=NO\nuse_localtime=YES\n")
                    .arg(port)
                    .arg(root)
                    .arg(pasv)
                    .arg(pasv + 199)
                    .toUtf8());
    }
    QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
    QProcess vsftpd;
    vsftpd.setProcessChannelMode(QProcess::ForwardedChannels);
    vsftpd.start(QStringLiteral("/usr/sbin/vsftpd"), {conf});
    if (!vsftpd.waitForStarted(5000))
        fail(QStringLiteral("vsftpd did not start"));
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        up = probe.waitForConnected(100);
        if (!up)
            QThread::msleep(50);
    }
    if (!up)
        fail(QStringLiteral("vsftpd does not listen"));

    QList<double> oursSmall, lftpSmall, oursLarge, lftpLarge;
    for (int r = 0; r < repeats; ++r) {
        oursSmall << runOurs(small, port, work.path());
        lftpSmall << runLftp(small, port, work.path());
        oursLarge << runOurs(large, port, work.path());
        lftpLarge << runLftp(large, port, work.path());
        say(QStringLiteral("run %1: small ours %2 s lftp %3 s | large ours %4 s lftp %5 s")
                .arg(r + 1)
                .arg(oursSmall.last(), 0, 'f', 2)
                .arg(lftpSmall.last(), 0, 'f', 2)
                .arg(oursLarge.last(), 0, 'f', 2)
                .arg(lftpLarge.last(), 0, 'f', 2));
        // Leave no gigabyte behind between repeats.
        QDir(work.path() + QStringLiteral("/App")).removeRecursively();
        QDir(work.path() + QStringLiteral("/lftp")).removeRecursively();
    }
    vsftpd.terminate();
    if (!vsftpd.waitForFinished(5000)) {
        vsftpd.kill();
        vsftpd.waitForFinished(5000);
    }

    const double ms = median(oursSmall), ls = median(lftpSmall), ml = median(oursLarge), ll = median(lftpLarge);
    say(QStringLiteral("median small (%1 x 10 KiB): ours %2 s, lftp %3 s").arg(smallCount).arg(ms, 0, 'f', 3).arg(ls, 0, 'f', 3));
    say(QStringLiteral("median large (%1 x %2 MiB): ours %3 s, lftp %4 s")
            .arg(largeCount)
            .arg(largeMiB)
            .arg(ml, 0, 'f', 3)
            .arg(ll, 0, 'f', 3));
    say(QStringLiteral("ratio small=%1 large=%2").arg(ms / ls, 0, 'f', 2).arg(ml / ll, 0, 'f', 2));
    return 0;
}
