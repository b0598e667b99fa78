// bench_publish: the data upload of the publishing run (upload mode 1: every group of a
// CD configuration table; each file makes its folders, is stored, has its size checked
// and its status rows written) against `lftp -c "mirror -R"` of the same folder over one
// connection, both to one local vsftpd, in the same run. Root only (vsftpd logs in a
// local user through PAM).
//
//   bench_publish [--served-on-disk] [REPEATS [SMALL_COUNT [LARGE_COUNT [LARGE_MIB]]]]
//                                                              (defaults 3 1000 10 100)
//
// The folder vsftpd serves lies in memory (/dev/shm) unless --served-on-disk: the server
// and the clients share this machine's disk, and the server's writes of the files just
// received would otherwise be flushed inside whichever client's fsync comes next (ours
// commits the status rows; lftp writes nothing durable), which measures the disk rather
// than the client. The master database, the upload log and the files sent stay on disk.
// The two clients take turns going first.
//
// The run's phase is called in this process with the state a run in mode 18 has when it
// reaches the data upload (site index 1, the data redirection table of mainte.txt, the
// master database, the open upload log); the line check and the maintenance file, which
// the rental hosts' fixed logins need, are not part of the measurement. Last line:
// "ratio small=<ours/lftp> large=<ours/lftp>".
#include "common/installation.h"
#include "common/unscramble.h"
#include "ftp/ftpsession.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/ftpclient.h"
#include "publish/publishstate.h"
#include "publish/uploadlog.h"
#include "support/fileset.h"
#include "support/pyftpserver.h"
#include "support/vsftpdserver.h"
#include "lists/listdb.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace qvn;
using qvn::test::FileSet;
using qvn::test::VsftpdServer;

namespace {

const QString kUser = QString::fromLatin1(VsftpdServer::kUser);
const QString kPassword = QString::fromLatin1(VsftpdServer::kPassword);
const QString kHost = QStringLiteral("127.0.0.1");
const QString kTargetPath = QStringLiteral("pub/");
constexpr quint8 kKeyA = 0x5A;
constexpr quint8 kKeyB = 0x3C;

VsftpdServer *server = nullptr;

void say(const QString &s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &s)
{
    std::fprintf(stderr, "bench_publish: %s\n", s.toUtf8().constData());
    if (server)
        server->stop();
    std::exit(2);
}

// Writes a set of files to transfer; a file that cannot be written ends the benchmark.
FileSet makeFiles(const QString &base, const QString &folder, int count, qint64 size)
{
    QString failed;
    const FileSet set = qvn::test::MakeFileSet(base, folder, count, size, &failed);
    if (!failed.isEmpty())
        fail(QStringLiteral("cannot write ") + failed);
    return set;
}

QString rentalConnection()
{
    QvnConfig config;
    config.host[1] = kHost;
    const SiteEntry s = Site(config, 1);
    return MakeConnectionText(s.host, s.user, s.password);
}

// A master database whose CD configuration table lists every file of the set once.
QString writeMaster(const FileSet &set, const QString &source, const QString &work)
{
    const QString path = work + QStringLiteral("/Master.accdb");
    QFile::remove(path);
    auto db = Database::create(Workspace{}, path, ListConnectString());
    const QString table = CdConfigTableName(kHost, kTargetPath).value();
    CreateCdConfigTable(*db, table);
    const QString site = Scramble(kKeyA, kKeyB, rentalConnection());
    Transaction t(*db);
    for (const QString &name : set.names)
        db->execute(QStringLiteral("INSERT INTO %1 (ＣＤ, サイト区分, サイト記号, リンク元変動パス, リンク元変動社内パス, "
                                   "リンク元固定パス, ファイル名, サイズ) VALUES (2, 'A', ?, 'www/dload/', ?, ?, ?, ?)")
                        .arg(table),
                    {site, source + u'/', set.folder + u'/', name, set.size});
    t.commit();
    db->close();
    return path;
}

void clearRemote(const QString &root)
{
    QDir(root + u'/' + kTargetPath).removeRecursively();
}

double runOurs(const FileSet &set, const QString &source, const QString &root, quint16 port, const QString &work)
{
    clearRemote(root);
    Installation inst;
    inst.AppPath = work;
    inst.config.host[1] = kHost;
    inst.config.host[2] = kHost;
    inst.config.ftpPort = port;
    inst.SiteIndex = 1;
    D000F w;
    auto *ftp = new FtpClient;
    ftp->Port = port;
    w.setFtp(ftp);
    w.intRunmode = 18;

    UploadLog log(work, QStringLiteral("bench-") + set.folder);
    QFile::remove(log.path());
    log.open();
    PublishRun run(inst, w, log);
    run.uploadMode = 1;
    run.keyA = kKeyA;
    run.keyB = kKeyB;
    run.dataTable = {Redirection{Scramble(kKeyA, kKeyB, rentalConnection()), QStringLiteral("www/dload/"),
                                 Scramble(kKeyA, kKeyB, MakeConnectionText(kHost, kUser, kPassword)), kTargetPath}};
    run.masterDatabase = writeMaster(set, source, work);
    ::sync();

    QElapsedTimer t;
    t.start();
    const bool ok = run.uploadDataFiles();
    const double seconds = t.nsecsElapsed() / 1e9;
    run.master.reset();
    log.close();
    if (!ok || run.uploadFailed || run.anomaly)
        fail(QStringLiteral("the data upload failed; see ") + log.path());

    for (const QString &name : set.names) {
        const QFileInfo fi(root + u'/' + kTargetPath + set.folder + u'/' + name);
        if (fi.size() != set.size)
            fail(QStringLiteral("after our upload: %1 has %2 bytes").arg(fi.filePath()).arg(fi.size()));
    }
    auto db = Database::open(Workspace{}, run.masterDatabase, false, true, ListConnectString());
    auto rs = db->openRecordset(QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE 状態 = '正常'")
                                    .arg(CdConfigTableName(kHost, kTargetPath).value()));
    if (rs->field(QStringLiteral("n")).toInt() != set.names.size())
        fail(QStringLiteral("not every status row says 正常"));
    return seconds;
}

double runLftp(const FileSet &set, const QString &source, const QString &root, quint16 port)
{
    clearRemote(root);
    const QString script = QStringLiteral("set ftp:passive-mode on; set ftp:ssl-allow no; set net:max-retries 1; "
                                          "set mirror:parallel-transfer-count 1; open -u %1,%2 -p %3 %4; "
                                          "mirror -R %5/%6 %7%6")
                               .arg(kUser, kPassword)
                               .arg(port)
                               .arg(kHost, source, set.folder, kTargetPath);
    ::sync();
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral("lftp"), {QStringLiteral("-c"), script});
    const double seconds = t.nsecsElapsed() / 1e9;
    if (rc != 0)
        fail(QStringLiteral("lftp failed"));
    for (const QString &name : set.names) {
        if (QFileInfo(root + u'/' + kTargetPath + set.folder + u'/' + name).size() != set.size)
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
    QStringList numbers = app.arguments().mid(1);
    const bool servedOnDisk = numbers.removeAll(QStringLiteral("--served-on-disk")) > 0;
    auto arg = [&](int i, int def) {
        if (numbers.size() <= i)
            return def;
        bool ok = false;
        const int v = numbers[i].toInt(&ok);
        if (!ok || v < 1)
            fail(QStringLiteral("not a positive count: ") + numbers[i]);
        return v;
    };
    const int repeats = arg(0, 3);
    const int smallCount = arg(1, 1000);
    const int largeCount = arg(2, 10);
    const qint64 largeMiB = arg(3, 100);
    setAnsiCodePage(QStringLiteral("CP932"));

    QString why;
    if (!VsftpdServer::available(&why))
        fail(why);
    QTemporaryDir work(QStringLiteral("/tmp/qvn-bench-publish-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot make a work folder under /tmp"));
    const QString source = work.path() + QStringLiteral("/upload");
    QTemporaryDir served(QStringLiteral("/dev/shm/qvn-bench-served-XXXXXX"));
    if (!servedOnDisk && !served.isValid())
        fail(QStringLiteral("cannot make a served folder under /dev/shm (use --served-on-disk)"));
    const QString root = (servedOnDisk ? work.path() : served.path()) + QStringLiteral("/ftp");
    QDir().mkpath(root);

    say(QStringLiteral("preparing %1 x 10 KiB and %2 x %3 MiB ...").arg(smallCount).arg(largeCount).arg(largeMiB));
    const FileSet small = makeFiles(source, QStringLiteral("small"), smallCount, 10 * 1024);
    const FileSet large = makeFiles(source, QStringLiteral("large"), largeCount, largeMiB * 1024 * 1024);

    VsftpdServer vsftpd;
    server = &vsftpd;
    if (!vsftpd.start(root))
        fail(QStringLiteral("vsftpd did not start: ") + vsftpd.error());
    const quint16 port = vsftpd.port();
    if (QProcess::execute(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("chmod 755 '%1' '%4' && chown -R %2 '%3'")
                                                     .arg(work.path(), kUser, root, QFileInfo(root).path())})
        != 0)
        fail(QStringLiteral("cannot give the served folder to ") + kUser);

    QList<double> oursSmall, lftpSmall, oursLarge, lftpLarge;
    for (int r = 0; r < repeats; ++r) {
        const bool oursFirst = r % 2 == 0;
        if (!oursFirst)
            lftpSmall << runLftp(small, source, root, port);
        oursSmall << runOurs(small, source, root, port, work.path());
        if (oursFirst)
            lftpSmall << runLftp(small, source, root, port);
        if (!oursFirst)
            lftpLarge << runLftp(large, source, root, port);
        oursLarge << runOurs(large, source, root, port, work.path());
        if (oursFirst)
            lftpLarge << runLftp(large, source, root, port);
        say(QStringLiteral("run %1: small ours %2 s lftp %3 s | large ours %4 s lftp %5 s")
                .arg(r + 1)
                .arg(oursSmall.last(), 0, 'f', 2)
                .arg(lftpSmall.last(), 0, 'f', 2)
                .arg(oursLarge.last(), 0, 'f', 2)
                .arg(lftpLarge.last(), 0, 'f', 2));
    }
    vsftpd.stop();
    server = nullptr;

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
