// Throughput of RetrieveFile / StoreFile against vsftpd on loopback, beside curl on the
// same server in the same run (interleaved, median of the runs), plus peak memory and
// the CPU a wait costs while a transfer is stalled, and the same pair over explicit TLS
// (a second vsftpd requiring TLS with a certificate of a CA made for the run, beside curl
// --ssl-reqd --cacert). Run by hand, as root (vsftpd logs a local user in through PAM);
// the servers are started by the tests' VsftpdServer, through tests/support/vsftpd.sh of
// the source tree unless --vsftpd-script names another copy:
//   bench_ftp_throughput [--size-mib N] [--runs N] [--dir FOLDER] [--vsftpd-script PATH]
// The last two lines read: ratio download=<ours/curl> upload=<ours/curl>
//                          ratio tls download=<ours/curl> upload=<ours/curl>
// (throughput ratios of the medians: above 1 is faster than curl).
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "platform/net/ftpclient.h"
#include "platform/os/yield.h"
#include "support/pyftpserver.h"
#include "support/testca.h"
#include "support/vsftpdserver.h"
#include "window/d000f.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qvn;
using qvn::test::VsftpdServer;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(VsftpdServer::kUser);
const QString kPass = QString::fromLatin1(VsftpdServer::kPassword);

struct Sample
{
    double seconds = 0, cpu = 0, maxRssMiB = 0;
};

double cpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double selfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

double selfMaxRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Runs a program to completion and returns its own wall time, CPU and peak memory.
Sample runChild(const QStringList &argv)
{
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<QByteArray> store;
        std::vector<char *> args;
        for (const QString &a : argv)
            store.push_back(a.toLocal8Bit());
        for (auto &s : store)
            args.push_back(s.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    Sample s;
    s.seconds = t.nsecsElapsed() / 1e9;
    s.cpu = cpuSeconds(u);
    s.maxRssMiB = u.ru_maxrss / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed (status %d)\n", qPrintable(argv.join(u' ')), status);
    return s;
}

// A file of the given size made of one repeated 1 MiB block of the tests' pattern bytes
// (written block by block, so that the peak memory figures stay the transfers' own).
void writeFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray block = qvn::test::patternBytes(1 << 20);
    for (qint64 done = 0; done < bytes; done += block.size()) {
        const qint64 n = qMin<qint64>(block.size(), bytes - done);
        if (f.write(block.constData(), n) != n)
            qFatal("cannot write %s", qPrintable(path));
    }
}

// A server that accepts a download and then never sends a byte: the stalled transfer
// for the CPU-while-waiting figure.
class StallServer : public QObject
{
public:
    QTcpServer control, data;
    QList<QTcpSocket *> sockets;
    StallServer()
    {
        control.listen(QHostAddress::LocalHost, 0);
        connect(&control, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = control.nextPendingConnection();
            sockets << s;
            s->write("220 stall\r\n");
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine().trimmed().toUpper();
                    if (line.startsWith("USER"))
                        s->write("331 pw\r\n");
                    else if (line.startsWith("PASS"))
                        s->write("230 in\r\n");
                    else if (line.startsWith("TYPE"))
                        s->write("200 ok\r\n");
                    else if (line.startsWith("SIZE"))
                        s->write("213 1000000\r\n");
                    else if (line.startsWith("EPSV")) {
                        data.close();
                        data.listen(QHostAddress::LocalHost, 0);
                        s->write("229 ok (|||" + QByteArray::number(data.serverPort()) + "|)\r\n");
                    } else if (line.startsWith("RETR"))
                        s->write("150 here it comes, or not\r\n");
                    else
                        s->write("200 ok\r\n");
                }
            });
        });
    }
};

// The figures of one pair of clients over runs: ours through the window w (logged in),
// curl with curlOptions at url, each download then upload, interleaved. label names the
// pair in messages and in the names of the uploaded files.
struct PairRuns
{
    std::vector<double> oursDown, curlDown, oursUp, curlUp, oursDownCpu, curlDownCpu, oursUpCpu, curlUpCpu;
    double curlRss = 0;
};

PairRuns measurePair(D000F &w, const QString &url, const QStringList &curlOptions, const QString &label, int runs,
                     const QString &localDir, const QString &remoteRoot, qint64 bytes)
{
    PairRuns p;
    const double mib = double(bytes) / (1 << 20);
    const QString suffix = label.isEmpty() ? QString() : u'_' + label;
    const QString oursUpName = QStringLiteral("up_ours%1.bin").arg(suffix);
    const QString curlUpName = QStringLiteral("up_curl%1.bin").arg(suffix);
    const QByteArray what = label.isEmpty() ? QByteArray() : label.toLatin1() + ' ';
    const QStringList curl = QStringList{QStringLiteral("/usr/bin/curl"), QStringLiteral("-s")} + curlOptions;
    for (int run = 0; run < runs; ++run) {
        const QString ourLocal = localDir + QStringLiteral("/ours.bin");
        QFile::remove(ourLocal);
        double cpu0 = selfCpu();
        QElapsedTimer t;
        t.start();
        qint32 size = 0, timeout = 0;
        const qint16 r = RetrieveFile(w, kHost, kUser, kPass, QStringLiteral("big.bin"), ourLocal, size, timeout);
        p.oursDown.push_back(mib / (t.nsecsElapsed() / 1e9));
        p.oursDownCpu.push_back(selfCpu() - cpu0);
        if (r != 0 || QFileInfo(ourLocal).size() != bytes)
            std::fprintf(stderr, "our %sdownload failed: %d, %lld bytes\n", what.constData(), r,
                         QFileInfo(ourLocal).size());

        const QString curlLocal = localDir + QStringLiteral("/curl.bin");
        Sample c = runChild(curl + QStringList{QStringLiteral("-o"), curlLocal, url + QStringLiteral("big.bin")});
        p.curlDown.push_back(mib / c.seconds);
        p.curlDownCpu.push_back(c.cpu);
        p.curlRss = std::max(p.curlRss, c.maxRssMiB);
        if (QFileInfo(curlLocal).size() != bytes)
            std::fprintf(stderr, "curl's %sdownload failed\n", what.constData());

        cpu0 = selfCpu();
        t.restart();
        size = 0;
        const qint16 s = StoreFile(w, kHost, kUser, kPass, ourLocal, oursUpName, size);
        p.oursUp.push_back(mib / (t.nsecsElapsed() / 1e9));
        p.oursUpCpu.push_back(selfCpu() - cpu0);
        if (s != 0 || size != bytes)
            std::fprintf(stderr, "our %supload failed: %d, size %d\n", what.constData(), s, size);

        c = runChild(curl + QStringList{QStringLiteral("-T"), curlLocal, url + curlUpName});
        p.curlUp.push_back(mib / c.seconds);
        p.curlUpCpu.push_back(c.cpu);
        p.curlRss = std::max(p.curlRss, c.maxRssMiB);
        if (QFileInfo(remoteRoot + u'/' + curlUpName).size() != bytes)
            std::fprintf(stderr, "curl's %supload failed\n", what.constData());
        QFile::remove(curlLocal);
        QFile::remove(remoteRoot + u'/' + oursUpName);
        QFile::remove(remoteRoot + u'/' + curlUpName);
        std::printf("%srun %d: download ours %.0f curl %.0f MiB/s, upload ours %.0f curl %.0f MiB/s\n",
                    what.constData(), run + 1, p.oursDown.back(), p.curlDown.back(), p.oursUp.back(), p.curlUp.back());
        std::fflush(stdout);
    }
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int runs = 7;
    QString base = QStringLiteral("/dev/shm");
    QString script;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--size-mib")
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == u"--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == u"--dir")
            base = args[i + 1];
        else if (args[i] == u"--vsftpd-script")
            script = args[i + 1];
    }
    QString why;
    if (!VsftpdServer::available(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }
    const qint64 bytes = sizeMiB << 20;
    QTemporaryDir work(base + QStringLiteral("/qvn-bench-XXXXXX"));
    // The server's user has to reach the served folder inside it.
    QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    const QString remoteRoot = work.filePath(QStringLiteral("remote"));
    const QString localDir = work.filePath(QStringLiteral("local"));
    QDir().mkpath(localDir);

    VsftpdServer vsftpd(script);
    if (!vsftpd.start(remoteRoot)) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(vsftpd.error()));
        return 1;
    }
    const quint16 port = vsftpd.port();
    const QString remoteFile = remoteRoot + QStringLiteral("/big.bin");
    writeFile(remoteFile, bytes);
    ::chown(qPrintable(remoteFile), 0, 0);
    const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/").arg(kUser, kPass).arg(port);
    std::printf("file %lld MiB, %d runs, vsftpd on port %u, files in %s\n", sizeMiB, runs, port,
                qPrintable(work.path()));

    D000F w;
    auto *ftp = new FtpClient;
    ftp->Port = port;
    w.setFtp(ftp);
    if (FtpLogin(w, kHost, kUser, kPass) != 0) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    const double rssBefore = selfMaxRssMiB();
    const PairRuns plain = measurePair(w, url, {}, QString(), runs, localDir, remoteRoot, bytes);
    FtpLogout(w, kHost, kUser, kPass);
    const double oursRss = selfMaxRssMiB();

    // The same pair over explicit TLS, against a second vsftpd serving the same folder
    // that requires TLS on logins and data connections and session resumption on the
    // latter; ours and curl interleaved as above.
    qvn::test::TestCa ca;
    if (!ca.make()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.error()));
        return 1;
    }
    VsftpdServer tlsServer(script);
    tlsServer.setTls(ca.good().cert, ca.good().key);
    if (!tlsServer.start(remoteRoot)) {
        std::fprintf(stderr, "vsftpd with TLS did not start: %s\n", qPrintable(tlsServer.error()));
        return 1;
    }
    D000F tw;
    auto *tlsFtp = new FtpClient;
    tlsFtp->Port = tlsServer.port();
    tlsFtp->setTls({true, ca.caFile()});
    tw.setFtp(tlsFtp);
    if (FtpLogin(tw, kHost, kUser, kPass) != 0) {
        std::fprintf(stderr, "TLS login failed\n");
        return 1;
    }
    const QString tlsUrl = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/").arg(kUser, kPass).arg(tlsServer.port());
    const QStringList curlTls{QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), ca.caFile()};
    const PairRuns tls = measurePair(tw, tlsUrl, curlTls, QStringLiteral("tls"), runs, localDir, remoteRoot, bytes);
    FtpLogout(tw, kHost, kUser, kPass);
    tlsServer.stop();

    // A wait polling a stalled transfer, with the 4-second own time-out of the
    // line-speed check.
    StallServer stall;
    ftp->Port = stall.control.serverPort();
    w.intFtpError = 0;
    FtpLogin(w, kHost, QStringLiteral("u"), QStringLiteral("p"));
    double cpu0 = selfCpu();
    QElapsedTimer t;
    t.start();
    qint32 size = 0, timeout = 4;
    RetrieveFile(w, kHost, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("x"),
                 localDir + QStringLiteral("/stall.bin"), size, timeout);
    const double stallCpu = (selfCpu() - cpu0) / (t.nsecsElapsed() / 1e9) * 100;

    const double gib = double(bytes) / (1 << 30);
    std::printf("download MiB/s: ours %.0f, curl %.0f (medians)\n", median(plain.oursDown), median(plain.curlDown));
    std::printf("upload   MiB/s: ours %.0f, curl %.0f (medians)\n", median(plain.oursUp), median(plain.curlUp));
    std::printf("CPU s/GiB download: ours %.2f, curl %.2f; upload: ours %.2f, curl %.2f (medians)\n",
                median(plain.oursDownCpu) / gib, median(plain.curlDownCpu) / gib, median(plain.oursUpCpu) / gib,
                median(plain.curlUpCpu) / gib);
    std::printf("peak RSS MiB: ours %.1f (%.1f before the transfers), curl %.1f\n", oursRss, rssBefore, plain.curlRss);
    std::printf("CPU while polling a stalled transfer: %.2f %% of a core\n", stallCpu);
    std::printf("tls download MiB/s: ours %.0f, curl %.0f; upload: ours %.0f, curl %.0f (medians)\n",
                median(tls.oursDown), median(tls.curlDown), median(tls.oursUp), median(tls.curlUp));
    std::printf("tls CPU s/GiB download: ours %.2f, curl %.2f; upload: ours %.2f, curl %.2f (medians)\n",
                median(tls.oursDownCpu) / gib, median(tls.curlDownCpu) / gib, median(tls.oursUpCpu) / gib,
                median(tls.curlUpCpu) / gib);

    vsftpd.stop();
    std::printf("ratio download=%.2f upload=%.2f\n", median(plain.oursDown) / median(plain.curlDown),
                median(plain.oursUp) / median(plain.curlUp));
    std::printf("ratio tls download=%.2f upload=%.2f\n", median(tls.oursDown) / median(tls.curlDown),
                median(tls.oursUp) / median(tls.curlUp));
    return 0;
}
