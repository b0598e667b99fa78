// Installation benchmark: "qvn 2" end to end over a local vsftpd, beside lftp's mirror
// of the same files over one connection, in the same run.
//
//   bench_install [--qvn PATH] [REPEATS] [SMALL_COUNT] [LARGE_COUNT] [LARGE_MIB]
//       defaults: 5 repeats, 1,000 files of 10 KiB, 10 files of 100 MiB; the qvn
//       executable of this build folder (<build>/src/qvn)
//   bench_install --latency-ms 10,50 [--qvn PATH] [REPEATS] [SMALL_COUNT] [LARGE_COUNT] [LARGE_MIB]
//       latency mode, defaults: 3 repeats, 200 files of 10 KiB, 2 files of 20 MiB
//
// Latency mode: every connection goes through the tests' line simulator
// (tests/support/latencyproxy.py), which delays every chunk by the given one-way delay
// in both directions on the control connection and on every passive data connection
// (the kernel here has no traffic shaper). Before measuring at a delay the proxy's round
// trip is checked (a NOOP after the greeting must take 2 x delay, within a margin). At
// each delay "qvn 2" runs with one connection and with four ("[transfer] connections=N"
// in qvn.conf), beside lftp's mirror with one connection and with --parallel=4, on the
// same files, interleaved, medians of the repeats. Whether qvn really opens four
// connections is checked once on a few files (the proxy's trace shows how many control
// connections logged in); when it does not, its four-connection figures are "n/a". The
// last line is "ratio wan small1=<x> small4=<y> large1=<z> large4=<w>" for the last
// delay given (ours with N connections / lftp with N connections). Before it,
// "rtt_per_file small1=<x>": the command flights qvn sent on one connection in a traced
// run of the small files at the last delay (login and logout included), a file.
//
// Needs root (vsftpd logs local users in through PAM), /usr/sbin/vsftpd and lftp. vsftpd
// is started by the tests' VsftpdServer (tests/support/vsftpd.sh): the dedicated local
// user qvnftp (password "secret", shell /bin/sh, listed in /etc/shells, not in
// /etc/ftpusers) is made when missing, and the server runs in the foreground on
// 127.0.0.1 with passive ports on loopback and without its sandbox (seccomp, isolate),
// which do not work in containers. The files are made with the tests' pattern bytes.
//
// Each repeat lays out a fresh sandbox installation (program folder with a copy of qvn,
// qv.ini, qvsys.mdw, the customer data file and qvn.conf in console mode; the list
// database in Dload/; the per-user settings under a private XDG_CONFIG_HOME, with
// XDG_RUNTIME_DIR private too) and times the qvn process, started as "qvn 2" with stdin
// closed and its output to a file, from its start to its exit. The exit status must be 0,
// every file must be there with its size, and every row of the list complete. lftp runs
// "mirror" of the same folder. Before each timed run the disk caches are written back
// (sync), so that no run pays for another one's write-back. Times are medians of the
// repeats; then "ratio small=<ours/lftp> large=<ours/lftp>".
//
// Resume (run by default after those, unless RESUME_MIB is 0): one file of RESUME_MIB
// (default 1024) under signed delivery, its data connection reset at half the file by
// the tests' line proxy (--cut-after, no delay): the first "qvn 2" ends interrupted with
// the half beside the target, the second goes on from there with REST. The last line is
// "resume bytes_fetched_ratio=<x>": the bytes received by both runs (the part the first
// left, and what the second fetched from the offset it logged) over the file's size.
//
//   bench_install [--qvn PATH] [REPEATS] [SMALL_COUNT] [LARGE_COUNT] [LARGE_MIB] [RESUME_MIB]
//
// Manifest mode (--manifest): "qvn 2" of GiB of files (default 4 x 256 MiB, 5 repeats) run
// plainly and with signed delivery on: an updater key in qvn.conf and, in Dload/, the
// kept manifest 000123.manifest with its signature, naming each file with its size and
// SHA-256 (made and signed here before the runs, with a key made for the run). The two
// runs alternate (which one goes first changes from repeat to repeat); the last line is
// "ratio manifest/plain=<x>" (medians). Every file must have matched its entry, or the
// row would not be complete. With --line-mbit N, vsftpd paces each transfer to N Mbit/s
// (its local_max_rate), as a customer's line would, and the last line is
// "ratio manifest/plain line=<N>Mbit=<x>". Unpaced, on loopback, the client is bound by
// the processors it shares with the server: the digest's work then cannot hide.
//
//   bench_install --manifest [--line-mbit N] [--qvn PATH] [REPEATS] [FILE_COUNT] [FILE_MIB]
//
// On a small virtual machine the times vary much from run to run with where the
// scheduler puts the client and the server (a wake-up across processors is costly
// there); "taskset -c 0 bench_install" puts everything on one processor for comparison.
#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/db/database.h"
#include "support/fileset.h"
#include "support/latencyproxy.h"
#include "support/pyftpserver.h"
#include "support/vsftpdserver.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/manifest.h"
#include "lists/sites.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace qvn;
using qvn::test::FileSet;
using qvn::test::LatencyProxy;
using qvn::test::VsftpdServer;

namespace {

constexpr qint32 kProgramNo = 123;  // the sandbox installation's program number

const QString kUser = QString::fromLatin1(VsftpdServer::kUser);
const QString kPassword = QString::fromLatin1(VsftpdServer::kPassword);

void say(const QString &s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

// What a failure has to end and remove before the process exits.
QProcess *running = nullptr;      // a qvn being timed
VsftpdServer *server = nullptr;  // vsftpd
QString workFolder;

void stop(QProcess *p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();  // SIGTERM to this process's own pid
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
    }
}

[[noreturn]] void fail(const QString &s)
{
    std::fprintf(stderr, "bench_install: %s\n", s.toUtf8().constData());
    stop(running);
    if (server)
        server->stop();
    if (!workFolder.isEmpty())
        QDir(workFolder).removeRecursively();
    std::exit(2);
}

bool sh(const QString &script)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}) == 0;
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

// Before each timed run: the previous run's files are gone, and what is still to be
// written back to the disk (the set just made, a run's removed output) is written now,
// so that no run pays for the write-back of another one.
void settle()
{
    ::sync();
}

// The built qvn executable: --qvn PATH, otherwise src/qvn of the build folder this
// benchmark was built in (bench/bench_install lies in <build>/bench/).
QString qvnExecutable(const QString &option)
{
    const QString path = option.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/../src/qvn")
                             : option;
    const QFileInfo fi(path);
    if (!fi.isFile() || !fi.isExecutable())
        fail(QStringLiteral("no qvn executable at %1 (build the target qvn, or give --qvn PATH)").arg(path));
    return fi.canonicalFilePath();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
        fail(QStringLiteral("cannot write ") + path);
}

QString tail(const QString &path, qsizetype chars = 3000)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no output)");
    return QString::fromUtf8(f.readAll()).right(chars);
}

// Signed delivery for a run: the updater key for qvn.conf and the kept manifest, signed,
// naming every file of the set.
struct SignedDelivery
{
    QString publicKeyText;  // base64, as updater_key takes it
    QByteArray manifest;
    QByteArray signature;   // the .sig file's content
};

SignedDelivery makeSignedDelivery(const FileSet &set, const QString &root, const QString &work)
{
    QString error;
    const auto key = GenerateSigningKey(&error);
    if (!key)
        fail(QStringLiteral("cannot make a signing key: ") + error);
    Manifest m;
    m.program = kProgramNo;
    m.version = QStringLiteral("1");
    m.expires = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 30 * 86400, QTimeZone::utc());
    for (const QString &name : set.names) {
        const auto d = DigestOfFile(root + u'/' + set.folder + u'/' + name);
        if (!d)
            fail(QStringLiteral("cannot read ") + name);
        m.entries[set.folder + u'/' + name] = ManifestEntry{d->size, d->sha256};
    }
    SignedDelivery out;
    out.publicKeyText = QString::fromLatin1(key->publicKey.toBase64());
    out.manifest = ManifestText(m);
    const QString path = work + QStringLiteral("/bench.manifest");
    writeFile(path, out.manifest);
    const auto signature = SignFile(key->privatePem, path, &error);
    if (!signature)
        fail(QStringLiteral("cannot sign the manifest: ") + error);
    out.signature = SignatureFileText(*signature);
    return out;
}

// Lays out a sandbox installation at <work>/App: the program folder sys/ with a copy of
// qvn, qv.ini (CP932), an empty workgroup file, the customer data file (so that no update
// check runs before the installation) and qvn.conf (console mode, both rental hosts on
// loopback, a harmless shutdown command); Dload/ with the list database of the file set;
// and the per-user settings under <work>/App/config (setup path, completion without
// follow-up program, restart or shutdown, and the consent answer already given: no
// question, no list-copy upload). Returns the child's environment.
QProcessEnvironment layOutInstallation(const FileSet &set, quint16 port, const QString &work, const QString &qvn,
                                       int connections, const SignedDelivery *signedDelivery)
{
    const QString base = work + QStringLiteral("/App");
    const QString sys = base + QStringLiteral("/sys");
    QDir(base).removeRecursively();
    if (!QDir().mkpath(sys) || !QDir().mkpath(base + QStringLiteral("/Dload")))
        fail(QStringLiteral("cannot make ") + base);
    if (!QFile::copy(qvn, sys + QStringLiteral("/qvn")))
        fail(QStringLiteral("cannot copy %1 to %2/qvn").arg(qvn, sys));

    const auto ini = encodeAnsi(QStringLiteral("プログラム=%1\r\n暗号１=3C\r\nレジストリ=Bench\r\n").arg(kProgramNo));
    if (!ini)
        fail(QStringLiteral("cannot encode qv.ini in CP932"));
    writeFile(sys + QStringLiteral("/qv.ini"), *ini);
    writeFile(WorkgroupFile(sys), {});
    writeFile(sys + QStringLiteral("/qvp%1.dat").arg(kProgramNo, 6, 10, QLatin1Char('0')), "bench customer data\n");
    writeFile(sys + QStringLiteral("/qvn.conf"),
              QStringLiteral("[sites]\nhost1=127.0.0.1\nhost2=127.0.0.1\n[ports]\nftp=%1\n[scramble]\nkey_a=5A\n"
                             "[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n[transfer]\nconnections=%2\n")
                      .arg(port)
                      .arg(connections)
                      .toUtf8()
                  + (signedDelivery
                         ? QStringLiteral("[security]\nupdater_key=%1\n").arg(signedDelivery->publicKeyText).toUtf8()
                         : QByteArray()));
    if (signedDelivery) {
        const QString kept = base + QStringLiteral("/Dload/") + ManifestFileName(kProgramNo);
        writeFile(kept, signedDelivery->manifest);
        writeFile(kept + QStringLiteral(".sig"), signedDelivery->signature);
    }

    const QString config = base + QStringLiteral("/config");
    const QString runtime = base + QStringLiteral("/run");
    if (!QDir().mkpath(config + QStringLiteral("/qvn")) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        fail(QStringLiteral("cannot make the settings and runtime folders under ") + base);
    writeFile(config + QStringLiteral("/qvn/Benchqv.ini"),
              QStringLiteral("[setup]\npath=%1\n[mainte]\nmainte.flg=0120\n[INI]\nDLメンテナンスのUpLoad=01\n")
                  .arg(base)
                  .toUtf8());

    const QString list = base + QStringLiteral("/Dload/") + ListDatabaseName(kProgramNo);
    {
        auto db = Database::create(Workspace{}, list, ListConnectString());
        CreateListTables(*db);
        const QString conn = Scramble(0x5A, 0x3C,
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// The processor time (user and system) of the child processes that ended so far.
double childCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One "qvn 2" of the installation at base, stdin closed, its output to out, from its
// start to its exit; the caches are written back first (settle). status is the exit
// code, or -1 when it ended on a signal. QVN_BENCH_WRAP (for profiling only, the times
// then include the wrapper): a command put in front of qvn, e.g. "strace -c -f -o
// /tmp/qvn.strace" or "/usr/bin/time -a -o /tmp/qvn.time"; QVN_BENCH_LFTP_WRAP does the
// same for lftp.
struct QvnRun
{
    int status = -1;
    double seconds = 0;
};
QvnRun runQvn2(const QProcessEnvironment &env, const QString &base, const QString &out, double *cpuSeconds = nullptr)
{
    QProcess p;
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("QVN_BENCH_WRAP"));
    command << base + QStringLiteral("/sys/qvn") << QStringLiteral("2");
    p.setProgram(command.takeFirst());
    p.setArguments(command);
    p.setWorkingDirectory(base + QStringLiteral("/sys"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(out);
    p.setStandardErrorFile(out, QIODevice::Append);
    p.setChildProcessModifier([] { ::close(STDIN_FILENO); });  // no answers to any question

    settle();
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer t;
    t.start();
    p.start();
    if (!p.waitForStarted(10000))
        fail(QStringLiteral("qvn did not start: ") + p.errorString());
    running = &p;
    const bool finished = p.waitForFinished(30 * 60 * 1000);
    QvnRun run;
    run.seconds = t.nsecsElapsed() / 1e9;
    if (cpuSeconds)
        *cpuSeconds = childCpuSeconds() - cpuBefore;
    if (!finished)
        fail(QStringLiteral("qvn 2 did not end within 30 minutes; its output:\n") + tail(out));
    running = nullptr;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// One timed "qvn 2" of a file set in a fresh sandbox installation: from the start of the
// process to its exit. The exit status must be 0, every file must be there with its size
// and every row of the list must have ended complete.
double runOurs(const FileSet &set, quint16 port, const QString &work, const QString &qvn, int connections = 1,
               const SignedDelivery *signedDelivery = nullptr, double *cpuSeconds = nullptr)
{
    const QProcessEnvironment env = layOutInstallation(set, port, work, qvn, connections, signedDelivery);
    const QString base = work + QStringLiteral("/App");
    const QString out = work + QStringLiteral("/qvn-") + set.folder + QStringLiteral(".out");

    const QvnRun run = runQvn2(env, base, out, cpuSeconds);
    if (run.status != 0)
        fail(QStringLiteral("qvn 2 ended with %1; its output:\n").arg(run.status) + tail(out));

    for (const QString &name : set.names) {
        const QString path = base + QStringLiteral("/Dload/") + set.folder + u'/' + name;
        const QFileInfo fi(path);
        if (!fi.isFile() || fi.size() != set.size)
            fail(QStringLiteral("after qvn 2: %1 has %2 bytes, expected %3; its output:\n")
                     .arg(path)
                     .arg(fi.exists() ? fi.size() : -1)
                     .arg(set.size)
                 + tail(out));
    }
    {
        auto db = OpenListDatabase(Workspace{}, base + QStringLiteral("/Dload/") + ListDatabaseName(kProgramNo));
        auto rs = db->openRecordset(QStringLiteral("SELECT COUNT(*) AS n FROM T000 WHERE I000 <> 0"));
        const int open = rs->field(QStringLiteral("n")).toInt();
        rs->close();
        db->close();
        if (open != 0)
            fail(QStringLiteral("after qvn 2: %1 rows of the list are not complete").arg(open));
    }
    QDir(base).removeRecursively();
    return run.seconds;
}

double runLftp(const FileSet &set, quint16 port, const QString &work, int parallel = 1)
{
    const QString dest = work + QStringLiteral("/lftp");
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    const QString script = QStringLiteral("set ftp:passive-mode on; set ftp:ssl-allow no; set net:max-retries 1; "
                                          "open -u %1,%2 -p %3 127.0.0.1; mirror --parallel=%6 %4 %5/%4")
                               .arg(kUser, kPassword)
                               .arg(port)
                               .arg(set.folder, dest)
                               .arg(parallel);
    settle();
    QElapsedTimer t;
    t.start();
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("QVN_BENCH_LFTP_WRAP"));
    command << QStringLiteral("lftp") << QStringLiteral("-c") << script;
    const int rc = QProcess::execute(command.takeFirst(), command);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (rc != 0)
        fail(QStringLiteral("lftp failed"));
    for (const QString &name : set.names) {
        if (QFileInfo(dest + u'/' + set.folder + u'/' + name).size() != set.size)
            fail(QStringLiteral("wrong size after lftp: ") + name);
    }
    QDir(dest).removeRecursively();
    return seconds;
}

// One "qvn 2" in the installation laid out at <work>/App, left as it ends; its exit code
// and output.
std::pair<int, QString> runInstalled(const QProcessEnvironment &env, const QString &work, const QString &name)
{
    const QString out = work + QStringLiteral("/qvn-") + name + QStringLiteral(".out");
    const QvnRun run = runQvn2(env, work + QStringLiteral("/App"), out);
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    return {run.status, QString::fromUtf8(f.readAll())};
}

// The resume case: see the head of this file.
void runResume(const QString &root, quint16 serverPort, const QString &work, const QString &qvn, qint64 mib)
{
    say(QStringLiteral("resume: preparing 1 x %1 MiB ...").arg(mib));
    const FileSet set = makeFiles(root, QStringLiteral("resume"), 1, mib * 1024 * 1024);
    if (!sh(QStringLiteral("chown -R %1 '%2'").arg(kUser, root)))
        fail(QStringLiteral("cannot give the files to ") + kUser);
    const SignedDelivery delivery = makeSignedDelivery(set, root, work);
    LatencyProxy proxy(serverPort, 0);
    proxy.setCutAfter(set.size / 2);
    if (!proxy.start())
        fail(QStringLiteral("the line proxy did not start: ") + proxy.error());
    const QProcessEnvironment env = layOutInstallation(set, proxy.port(), work, qvn, 1, &delivery);
    const QString target = work + QStringLiteral("/App/Dload/resume/") + set.names.front();

    const auto first = runInstalled(env, work, QStringLiteral("resume-1"));
    const qint64 left = QFileInfo(target + QStringLiteral(".qvnpart")).size();
    if (first.first == 0 || left <= 0)
        fail(QStringLiteral("the first run was not cut short (status %1, part %2 bytes); its output:\n")
                 .arg(first.first)
                 .arg(left)
             + first.second.right(3000));
    const auto second = runInstalled(env, work, QStringLiteral("resume-2"));
    if (second.first != 0 || QFileInfo(target).size() != set.size)
        fail(QStringLiteral("the second run did not complete the file; its output:\n") + second.second.right(3000));
    // "続きから取得します: <file> (<offset> バイトから)": where the second run went on from.
    static const QRegularExpression resumed(QStringLiteral("続きから取得します: .* \\((\\d+) バイトから\\)"));
    const auto m = resumed.match(second.second);
    const qint64 offset = m.hasMatch() ? m.captured(1).toLongLong() : 0;
    const qint64 fetched = left + (set.size - offset);
    say(QStringLiteral("resume: first run left %1 bytes, second went on from %2").arg(left).arg(offset));
    say(QStringLiteral("resume bytes_fetched_ratio=%1").arg(double(fetched) / double(set.size), 0, 'f', 3));
    QDir(work + QStringLiteral("/App")).removeRecursively();
    QDir(root + QStringLiteral("/resume")).removeRecursively();
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString figure(const QList<double> &v)
{
    return v.isEmpty() ? QStringLiteral("n/a") : QString::number(median(v), 'f', 3) + QStringLiteral(" s");
}

QString ratio(const QList<double> &ours, const QList<double> &theirs)
{
    return ours.isEmpty() || theirs.isEmpty() ? QStringLiteral("n/a") : QString::number(median(ours) / median(theirs), 'f', 2);
}

// How many control connections of a traced proxy logged in (sent PASS).
int loggedInSessions(const QString &tracePath)
{
    QFile f(tracePath);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no proxy trace at ") + tracePath);
    QSet<QByteArray> sessions;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');  // "<ms> <connection> C <commands>"
        if (parts.size() >= 4 && parts[2] == "C" && line.contains("PASS "))
            sessions.insert(parts[1]);
    }
    return int(sessions.size());
}

// How many flights of commands the clients sent on the control connections of a traced
// proxy: each chunk from a client is one (see latencyproxy.py).
int clientFlightCount(const QString &tracePath)
{
    QFile f(tracePath);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no proxy trace at ") + tracePath);
    int flights = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');  // "<ms> <connection> C <commands>"
        if (parts.size() >= 4 && parts[2] == "C")
            ++flights;
    }
    return flights;
}

// Latency mode: see the head of this file. Returns the process's exit status.
int runWan(const QList<int> &delays, int repeats, const FileSet &small, const FileSet &large, quint16 serverPort,
           const QString &work, const QString &qvn)
{
    // Does qvn open four connections when asked? A traced run of a few files tells.
    bool parallel = false;
    {
        LatencyProxy probe(serverPort, 2);
        const QString trace = work + QStringLiteral("/probe.trace");
        probe.setTraceFile(trace);
        if (!probe.start())
            fail(QStringLiteral("the latency proxy did not start: ") + probe.error());
        FileSet few = small;
        few.names = small.names.mid(0, 16);
        runOurs(few, probe.port(), work, qvn, 4);
        const int sessions = loggedInSessions(trace);
        parallel = sessions > 1;
        say(QStringLiteral("qvn with [transfer] connections=4: %1 session(s) logged in%2")
                .arg(sessions)
                .arg(parallel ? QString() : QStringLiteral(" - not supported by this qvn, its N=4 figures are n/a")));
    }

    // Round trips a file on one connection: the client's command flights in a traced run
    // of the small files at the last delay, login and logout included, over the files.
    double flightsPerFile = 0;
    {
        LatencyProxy traced(serverPort, delays.last());
        const QString trace = work + QStringLiteral("/small1.trace");
        traced.setTraceFile(trace);
        if (!traced.start())
            fail(QStringLiteral("the latency proxy did not start: ") + traced.error());
        runOurs(small, traced.port(), work, qvn, 1);
        const int flights = clientFlightCount(trace);
        flightsPerFile = double(flights) / double(small.names.size());
        say(QStringLiteral("traced run, one connection, %1 ms: %2 command flights for %3 files")
                .arg(delays.last())
                .arg(flights)
                .arg(small.names.size()));
    }

    QString last;
    for (const int delay : delays) {
        LatencyProxy proxy(serverPort, delay);
        if (!proxy.start())
            fail(QStringLiteral("the latency proxy did not start: ") + proxy.error());
        const qint64 trip = proxy.measureRoundTripMs();
        const qint64 want = 2 * delay;
        if (trip < want - 2 || trip > want + qMax<qint64>(20, delay))
            fail(QStringLiteral("the proxy's round trip is %1 ms, expected about %2 ms").arg(trip).arg(want));
        say(QStringLiteral("one-way delay %1 ms: round trip through the proxy %2 ms").arg(delay).arg(trip));
        const quint16 port = proxy.port();

        QList<double> ours1s, ours4s, lftp1s, lftp4s, ours1l, ours4l, lftp1l, lftp4l;
        for (int r = 0; r < repeats; ++r) {
            ours1s << runOurs(small, port, work, qvn, 1);
            lftp1s << runLftp(small, port, work, 1);
            if (parallel) {
                ours4s << runOurs(small, port, work, qvn, 4);
                lftp4s << runLftp(small, port, work, 4);
            }
            ours1l << runOurs(large, port, work, qvn, 1);
            lftp1l << runLftp(large, port, work, 1);
            if (parallel) {
                ours4l << runOurs(large, port, work, qvn, 4);
                lftp4l << runLftp(large, port, work, 4);
            }
            auto at = [](const QList<double> &v) {
                return v.isEmpty() ? QStringLiteral("n/a") : QString::number(v.last(), 'f', 2) + QStringLiteral(" s");
            };
            say(QStringLiteral("%1 ms run %2: small N=1 ours %3 lftp %4, N=4 ours %5 lftp %6 | "
                               "large N=1 ours %7 lftp %8, N=4 ours %9 lftp %10")
                    .arg(delay)
                    .arg(r + 1)
                    .arg(at(ours1s), at(lftp1s), at(ours4s), at(lftp4s), at(ours1l), at(lftp1l), at(ours4l))
                    .arg(at(lftp4l)));
        }
        say(QStringLiteral("%1 ms median small (%2 x 10 KiB): N=1 ours %3 lftp %4 (ours %5 s a file), N=4 ours %6 lftp %7")
                .arg(delay)
                .arg(small.names.size())
                .arg(figure(ours1s), figure(lftp1s))
                .arg(median(ours1s) / small.names.size(), 0, 'f', 3)
                .arg(figure(ours4s), figure(lftp4s)));
        say(QStringLiteral("%1 ms median large (%2 x %3 MiB): N=1 ours %4 lftp %5, N=4 ours %6 lftp %7")
                .arg(delay)
                .arg(large.names.size())
                .arg(large.size >> 20)
                .arg(figure(ours1l), figure(lftp1l), figure(ours4l), figure(lftp4l)));
        last = QStringLiteral("small1=%1 small4=%2 large1=%3 large4=%4")
                   .arg(ratio(ours1s, lftp1s), ratio(ours4s, lftp4s), ratio(ours1l, lftp1l), ratio(ours4l, lftp4l));
        say(QStringLiteral("ratio wan %1ms ").arg(delay) + last);
    }
    say(QStringLiteral("rtt_per_file small1=%1").arg(flightsPerFile, 0, 'f', 2));
    say(QStringLiteral("ratio wan ") + last);
    return 0;
}

// Manifest mode: see the head of this file. Returns the process's exit status.
int runManifest(const QString &qvn, int repeats, int count, qint64 mib, int lineMbit)
{
    setAnsiCodePage(QStringLiteral("CP932"));
    QString why;
    if (!VsftpdServer::available(&why))
        fail(why);
    QTemporaryDir work(QStringLiteral("/tmp/qvn-bench-install-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot make a work folder under /tmp"));
    workFolder = work.path();
    const QString root = work.path() + QStringLiteral("/ftp");
    QDir().mkpath(root);
    say(QStringLiteral("preparing %1 x %2 MiB ...").arg(count).arg(mib));
    say(QStringLiteral("qvn executable: ") + qvn);
    const FileSet set = makeFiles(root, QStringLiteral("large"), count, mib * 1024 * 1024);
    const SignedDelivery delivery = makeSignedDelivery(set, root, work.path());

    VsftpdServer vsftpd;
    server = &vsftpd;
    if (lineMbit > 0) {
        vsftpd.setMaxRate(qint64(lineMbit) * 1000 * 1000 / 8);
        say(QStringLiteral("line: vsftpd paces each transfer to %1 Mbit/s").arg(lineMbit));
    }
    if (!vsftpd.start(root))
        fail(QStringLiteral("vsftpd did not start: ") + vsftpd.error());
    const quint16 port = vsftpd.port();
    if (!sh(QStringLiteral("chmod 755 '%1' '%2' && chown -R %3 '%2'").arg(work.path(), root, kUser)))
        fail(QStringLiteral("cannot give the files to ") + kUser);

    // Wall time is what counts; the processor time of qvn is shown beside it, since on a
    // shared machine the wall time also holds the waits for a processor.
    QList<double> plain, signedRuns, plainCpu, signedCpu;
    auto runPlain = [&] {
        double cpu = 0;
        plain << runOurs(set, port, work.path(), qvn, 1, nullptr, &cpu);
        plainCpu << cpu;
    };
    auto runSigned = [&] {
        double cpu = 0;
        signedRuns << runOurs(set, port, work.path(), qvn, 1, &delivery, &cpu);
        signedCpu << cpu;
    };
    for (int r = 0; r < repeats; ++r) {
        if (r % 2 == 0) {
            runPlain();
            runSigned();
        } else {
            runSigned();
            runPlain();
        }
        say(QStringLiteral("run %1: plain %2 s (cpu %3 s), manifest %4 s (cpu %5 s)")
                .arg(r + 1)
                .arg(plain.last(), 0, 'f', 2)
                .arg(plainCpu.last(), 0, 'f', 2)
                .arg(signedRuns.last(), 0, 'f', 2)
                .arg(signedCpu.last(), 0, 'f', 2));
    }
    vsftpd.stop();
    server = nullptr;
    say(QStringLiteral("median (%1 x %2 MiB): plain %3 (cpu %5 s), manifest %4 (cpu %6 s)")
            .arg(count)
            .arg(mib)
            .arg(figure(plain), figure(signedRuns))
            .arg(median(plainCpu), 0, 'f', 2)
            .arg(median(signedCpu), 0, 'f', 2));
    const QString line = lineMbit > 0 ? QStringLiteral(" line=%1Mbit").arg(lineMbit) : QString();
    say(QStringLiteral("ratio manifest/plain%1=%2").arg(line).arg(median(signedRuns) / median(plain), 0, 'f', 3));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString qvnOption;
    QString latencyOption;
    bool manifestMode = false;
    int lineMbit = 0;
    QStringList numbers;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--qvn" && i + 1 < args.size())
            qvnOption = args[++i];
        else if (args[i].startsWith(QStringLiteral("--qvn=")))
            qvnOption = args[i].mid(6);
        else if (args[i] == u"--latency-ms" && i + 1 < args.size())
            latencyOption = args[++i];
        else if (args[i].startsWith(QStringLiteral("--latency-ms=")))
            latencyOption = args[i].mid(13);
        else if (args[i] == u"--manifest")
            manifestMode = true;
        else if (args[i] == u"--line-mbit" && i + 1 < args.size()) {
            bool ok = false;
            lineMbit = args[++i].toInt(&ok);
            if (!ok || lineMbit < 1 || lineMbit > 100000)
                fail(QStringLiteral("not a line speed in Mbit/s (1 to 100000): ") + args[i]);
        }
        else
            numbers << args[i];
    }
    auto arg = [&](int i, int def) {
        if (numbers.size() <= i)
            return def;
        bool ok = false;
        const int v = numbers[i].toInt(&ok);
        if (!ok || v < 1)
            fail(QStringLiteral("not a positive count: ") + numbers[i]);
        return v;
    };
    QList<int> delays;
    for (const QString &d : latencyOption.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = d.trimmed().toInt(&ok);
        if (!ok || v < 1 || v > 1000)
            fail(QStringLiteral("not a one-way delay in milliseconds (1 to 1000): ") + d);
        delays << v;
    }
    const bool wan = !delays.isEmpty();
    if (wan && manifestMode)
        fail(QStringLiteral("--manifest and --latency-ms are separate modes"));
    if (lineMbit > 0 && !manifestMode)
        fail(QStringLiteral("--line-mbit goes with --manifest"));
    const int repeats = arg(0, wan ? 3 : 5);
    const int smallCount = arg(1, wan ? 200 : 1000);
    const int largeCount = arg(2, wan ? 2 : 10);
    const qint64 largeMiB = arg(3, wan ? 20 : 100);
    const QString qvn = qvnExecutable(qvnOption);
    if (manifestMode)
        return runManifest(qvn, repeats, arg(1, 4), arg(2, 256), lineMbit);
    setAnsiCodePage(QStringLiteral("CP932"));

    QString why;
    if (!VsftpdServer::available(&why))
        fail(why);

    QTemporaryDir work(QStringLiteral("/tmp/qvn-bench-install-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot make a work folder under /tmp"));
    workFolder = work.path();
    const QString root = work.path() + QStringLiteral("/ftp");
    QDir().mkpath(root);

    say(QStringLiteral("preparing %1 x %2 KiB and %3 x %4 MiB ...").arg(smallCount).arg(10).arg(largeCount).arg(largeMiB));
    say(QStringLiteral("qvn executable: ") + qvn);
    const FileSet small = makeFiles(root, QStringLiteral("small"), smallCount, 10 * 1024);
    const FileSet large = makeFiles(root, QStringLiteral("large"), largeCount, largeMiB * 1024 * 1024);

    // The server makes its user when missing; the files become that user's.
    VsftpdServer vsftpd;
    server = &vsftpd;
    if (!vsftpd.start(root))
        fail(QStringLiteral("vsftpd did not start: ") + vsftpd.error());
    const quint16 port = vsftpd.port();
    if (!sh(QStringLiteral("chmod 755 '%1' '%2' && chown -R %3 '%2'").arg(work.path(), root, kUser)))
        fail(QStringLiteral("cannot give the files to ") + kUser);

    if (wan) {
        const int status = runWan(delays, repeats, small, large, port, work.path(), qvn);
        vsftpd.stop();
        server = nullptr;
        return status;
    }

    QList<double> oursSmall, lftpSmall, oursLarge, lftpLarge;
    for (int r = 0; r < repeats; ++r) {
        oursSmall << runOurs(small, port, work.path(), qvn);
        lftpSmall << runLftp(small, port, work.path());
        oursLarge << runOurs(large, port, work.path(), qvn);
        lftpLarge << runLftp(large, port, work.path());
        say(QStringLiteral("run %1: small ours %2 s lftp %3 s | large ours %4 s lftp %5 s")
                .arg(r + 1)
                .arg(oursSmall.last(), 0, 'f', 2)
                .arg(lftpSmall.last(), 0, 'f', 2)
                .arg(oursLarge.last(), 0, 'f', 2)
                .arg(lftpLarge.last(), 0, 'f', 2));
    }
    const qint64 resumeMiB = numbers.size() > 4 ? numbers[4].toLongLong() : 1024;
    if (resumeMiB > 0)
        runResume(root, port, work.path(), qvn, resumeMiB);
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
