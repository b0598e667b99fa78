// Collection benchmark: 1,000 collected lists of 200 T000 rows and 5 T001 rows each,
// already in the download folder (no FTP), collected into an empty update-information
// database, then collected again (every row now an edit), on both engines: a SQLite file,
// and a database on a PostgreSQL server the benchmark starts for itself (Unix socket, as
// the tests start it). The sqlite3 shell does the same upserts on a database of its own,
// one transaction per list: for each row an UPDATE by the row key, then an INSERT when it
// changed nothing, values written into the SQL text. The shell is handed the rows; the
// run reads them from the list files. Afterwards the result rows of the two engines are
// compared (row counts and a digest of every row).
//
//   bench_collect [LISTS]      (default 1000; needs the sqlite3 shell on PATH and the
//                               PostgreSQL server binaries)
//
// Lines: "collect big_list_peak_mib=.." (see bigListPeakMiB), "<pass> ours ms=.. sqlite3
// ms=.. postgres ms=..", "ratio ours/sqlite3 first=.. again=..", the rows of each table on
// both engines; last line:
// ratio postgres/sqlite first=<x> again=<y>
#include "authoring/tablecopy.h"
#include "collect/collectrun.h"
#include "collect/infodb.h"
#include "platform/db/database.h"
#include "platform/os/dialogs.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "support/largelist.h"
#include "support/peakrun.h"
#include "support/pgserver.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"
#include "window/d000f.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using namespace qvn;

namespace {

constexpr int kFileRows = 200;
const QString kEvents[] = {ListEventName(ListEvent::CheckStart), ListEventName(ListEvent::Speed),
                           ListEventName(ListEvent::CheckEnd), ListEventName(ListEvent::DownloadStart),
                           ListEventName(ListEvent::DownloadEnd)};
const QDateTime kDate(QDate(2026, 12, 7), QTime(9, 0));

void say(const QString &s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

struct FileRow
{
    QString m010, m011, m012, m013, m014;
    qint32 l001, l002;
};

FileRow fileRow(int i)
{
    return {QStringLiteral("0093FF9A0090FF9A009AFF9A00ABFF9A00FEFF9A"), QStringLiteral("www/dload/"),
            QStringLiteral("prog/sub%1/").arg(i % 7), QStringLiteral("file%1.dat").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("data\\sub%1\\").arg(i % 7), 1000 * i, 1000 * i};
}

// The list every customer left (the program number comes from the file name).
void makeList(const QString &path)
{
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateListTables(*db);
    Transaction t(*db);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    for (int i = 1; i <= kFileRows; ++i) {
        const FileRow r = fileRow(i);
        rs->addNew();
        rs->setField(QStringLiteral("L000"), i);
        rs->setField(QStringLiteral("M010"), r.m010);
        rs->setField(QStringLiteral("M011"), r.m011);
        rs->setField(QStringLiteral("M012"), r.m012);
        rs->setField(QStringLiteral("M013"), r.m013);
        rs->setField(QStringLiteral("M014"), r.m014);
        rs->setField(QStringLiteral("D000"), kDate);
        rs->setField(QStringLiteral("D001"), kDate.addSecs(i));
        rs->setField(QStringLiteral("L001"), r.l001);
        rs->setField(QStringLiteral("L002"), r.l002);
        rs->setField(QStringLiteral("I000"), 0);
        rs->setField(QStringLiteral("I001"), 2);
        rs->update();
    }
    auto ev = db->openRecordset(QStringLiteral("T001"));
    for (int i = 0; i < 5; ++i) {
        ev->addNew();
        ev->setField(QStringLiteral("A000"), kEvents[i]);
        if (i == 1)
            ev->setField(QStringLiteral("L000"), 123456);
        else
            ev->setField(QStringLiteral("D000"), kDate.addSecs(i));
        ev->update();
    }
    t.commit();
}

QString q(const QString &text) { return u'\'' + SqlQuoted(text) + u'\''; }

// The shell's pass: the same upserts, one transaction per list.
bool writeShellScript(const QString &path, int lists)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream s(&f);
    const QString date = q(dbDateText(kDate));
    for (int n = 1; n <= lists; ++n) {
        s << "BEGIN;\n";
        for (int i = 0; i < 5; ++i) {
            const QString d = i == 1 ? QStringLiteral("NULL") : q(dbDateText(kDate.addSecs(i)));
            const QString l = i == 1 ? QStringLiteral("123456") : QStringLiteral("NULL");
            s << "UPDATE T001_QV SET A000=" << q(kEvents[i]) << ",D000=" << d << ",L000=" << l
              << ",M900=NULL WHERE L010=" << n << " AND A000=" << q(kEvents[i]) << ";\n"
              << "INSERT INTO T001_QV (L010,A000,D000,L000,M900) SELECT " << n << ',' << q(kEvents[i]) << ',' << d
              << ',' << l << ",NULL WHERE changes()=0;\n";
        }
        for (int i = 1; i <= kFileRows; ++i) {
            const FileRow r = fileRow(i);
            const QString values[] = {q(r.m010), q(r.m011), q(r.m012), q(r.m013.left(255)), q(r.m014.left(255)),
                                      date, q(dbDateText(kDate.addSecs(i))), QStringLiteral("NULL"),
                                      QString::number(r.l001), QString::number(r.l002), QStringLiteral("0"),
                                      QStringLiteral("2"), QStringLiteral("NULL")};
            const char *cols[] = {"M010", "M011", "M012", "A013", "A014", "D000", "D001",
                                  "D002", "L001", "L002", "I000", "I001", "M900"};
            s << "UPDATE T000_QV SET ";
            for (int c = 0; c < 13; ++c)
                s << (c ? "," : "") << cols[c] << '=' << values[c];
            s << " WHERE L010=" << n << " AND A014=" << q(r.m014) << " AND A013=" << q(r.m013) << ";\n";
            s << "INSERT INTO T000_QV (L010";
            for (const char *c : cols)
                s << ',' << c;
            s << ") SELECT " << n;
            for (const QString &v : values)
                s << ',' << v;
            s << " WHERE changes()=0;\n";
        }
        s << "COMMIT;\n";
    }
    return true;
}

qint64 runShell(const QString &db, const QString &script)
{
    QProcess shell;
    shell.setStandardInputFile(script);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), db});
    if (!shell.waitForFinished(1800000) || shell.exitCode() != 0) {
        say(QStringLiteral("sqlite3 shell failed: ") + QString::fromLocal8Bit(shell.readAllStandardError()));
        return -1;
    }
    return timer.elapsed();
}

qint64 rowCount(const QString &path, const QString &table)
{
    auto db = Database::open(Workspace{}, path, false, true, ListConnectString());
    auto rs = db->openRecordset(QStringLiteral("SELECT count(*) AS n FROM ") + table);
    return rs->field(QStringLiteral("n")).toLongLong();
}

TableDigest digest(const QString &target, const QString &table)
{
    auto db = Database::open(Workspace{}, target, false, true, ListConnectString());
    return DigestTable(*db, table, table.startsWith(QStringLiteral("T000")) ? InfoFileColumns() : InfoEventColumns());
}

// One pass of the collection over the folder into target; the milliseconds it took, or -1.
qint64 collect(const QString &target, const QString &folder, int lists, D000F &window)
{
    QElapsedTimer timer;
    timer.start();
    auto info = OpenListDatabase(Workspace{}, target);
    const UpdateInfoKeys keys = EnsureUpdateInfoIndexes(*info);
    const CollectionSummary s = CollectDownloadedLists(Workspace{}, *info, keys, folder, window);
    info->close();
    if (s.collected != lists) {
        say(QStringLiteral("collected %1 of %2 lists").arg(s.collected).arg(lists));
        return -1;
    }
    return timer.elapsed();
}

// The peak resident memory, in MiB, of one collection run (the qvn program, run mode 3,
// as a process) whose download folder holds one list of 50 MiB; -1 when the run failed.
// The program is the one built beside this benchmark unless QVN_BIN names another.
qint64 bigListPeakMiB()
{
    if (qEnvironmentVariableIsEmpty("QVN_BIN"))
        qputenv("QVN_BIN", QVN_BINARY_DIR "/src/qvn");
    test::Sandbox sb;
    QString why;
    const qint64 rows = test::WriteLargeList(sb.dload() + QStringLiteral("/QV_000001.mdb"), 50LL << 20, &why);
    if (rows < 0) {
        say(QStringLiteral("big list: ") + why);
        return -1;
    }
    const QString info = sb.base() + QStringLiteral("/info.MDB");
    CreateUpdateInfoDatabase(Workspace{}, info)->close();
    // A site that refuses the login: the run collects the list already in the folder.
    test::PyFtpServer site({QStringLiteral("--user"), QStringLiteral("jx-sv"), QStringLiteral("--password"),
                            QStringLiteral("other")});
    if (!site.start()) {
        say(QStringLiteral("big list: ") + site.error());
        return -1;
    }
    sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
    sb.writeSysFile(QStringLiteral("qvn.conf"),
                    QStringLiteral("[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n[sites]\nhost0=127.0.0.1\n"
                                   "[ports]\nftp=%1\n[inhouse]\nupdate_info_db=%2\n")
                        .arg(site.port())
                        .arg(info)
                        .toUtf8());
    QFile data(sb.sys() + QStringLiteral("/qvp000123.dat"));  // no update check first
    if (!data.open(QIODevice::WriteOnly) || data.write("x") != 1)
        return -1;
    data.close();
    QElapsedTimer timer;
    timer.start();
    const test::MeasuredRun r =
        test::RunMeasured(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("3")}, sb.environment(), sb.base(), 1800000);
    if (!r.finished || r.exitCode != 0 || r.peakKiB < 0) {
        say(QStringLiteral("big list run failed: ") + QString::fromUtf8(r.err.right(1000)));
        return -1;
    }
    say(QStringLiteral("big list bytes=%1 rows=%2 ms=%3")
            .arg(QFileInfo(sb.dload() + QStringLiteral("/QV_000001.mdb")).size())
            .arg(rows)
            .arg(timer.elapsed()));
    return (r.peakKiB + 1023) / 1024;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lists = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Dload/"));
    QDir().mkpath(folder);
    const QString ours = dir.filePath(QStringLiteral("ours.MDB"));
    const QString theirs = dir.filePath(QStringLiteral("shell.MDB"));
    const QString script = dir.filePath(QStringLiteral("upserts.sql"));

    QElapsedTimer timer;
    timer.start();
    const QString first = folder + QStringLiteral("QV_000001.mdb");
    makeList(first);
    for (int n = 2; n <= lists; ++n)
        QFile::copy(first, folder + QStringLiteral("QV_%1.mdb").arg(n, 6, 10, QLatin1Char('0')));
    CreateUpdateInfoDatabase(Workspace{}, ours)->close();
    CreateUpdateInfoDatabase(Workspace{}, theirs)->close();
    if (!writeShellScript(script, lists))
        return 1;
    say(QStringLiteral("setup lists=%1 rows=%2+5 ms=%3").arg(lists).arg(kFileRows).arg(timer.elapsed()));
    const qint64 peak = bigListPeakMiB();
    if (peak < 0)
        return 1;
    say(QStringLiteral("collect big_list_peak_mib=%1").arg(peak));

    QString why;
    if (!test::PgServer::available(&why)) {
        say(QStringLiteral("no PostgreSQL server: ") + why);
        return 1;
    }
    test::PgServer server;
    if (!server.start()) {
        say(QStringLiteral("PostgreSQL did not start: ") + server.error());
        return 1;
    }
    const QString postgres = server.createDatabase(QStringLiteral("bench_collect"));
    if (postgres.isEmpty()) {
        say(server.error());
        return 1;
    }
    CreateUpdateInfoDatabase(Workspace{}, postgres)->close();

    D000F window;
    qint64 oursMs[2], shellMs[2], pgMs[2];
    for (int pass = 0; pass < 2; ++pass) {
        oursMs[pass] = collect(ours, folder, lists, window);
        pgMs[pass] = collect(postgres, folder, lists, window);
        shellMs[pass] = runShell(theirs, script);
        if (oursMs[pass] < 0 || pgMs[pass] < 0 || shellMs[pass] < 0)
            return 1;
        const char *name = pass == 0 ? "first" : "again";
        say(QStringLiteral("%1 ours ms=%2 sqlite3 ms=%3 postgres ms=%4")
                .arg(QLatin1String(name))
                .arg(oursMs[pass])
                .arg(shellMs[pass])
                .arg(pgMs[pass]));
    }
    auto ratio = [](qint64 a, qint64 b) { return QString::number(double(a) / double(std::max<qint64>(b, 1)), 'f', 2); };
    say(QStringLiteral("ratio ours/sqlite3 first=%1 again=%2").arg(ratio(oursMs[0], shellMs[0]), ratio(oursMs[1], shellMs[1])));
    for (const QString &table : {QStringLiteral("T000_QV"), QStringLiteral("T001_QV")}) {
        const qint64 b = rowCount(theirs, table);
        const TableDigest a = digest(ours, table), p = digest(postgres, table);
        say(QStringLiteral("rows %1 sqlite=%2 postgres=%3 sqlite3=%4 digest sqlite=%5 postgres=%6")
                .arg(table)
                .arg(a.rows)
                .arg(p.rows)
                .arg(b)
                .arg(QString::fromLatin1(a.sha256.left(16)), QString::fromLatin1(p.sha256.left(16))));
        if (a.rows != b || a.rows != qint64(lists) * (table == u"T000_QV" ? kFileRows : 5) || p.rows != a.rows
            || p.sha256 != a.sha256)
            return 1;
    }
    say(QStringLiteral("ratio postgres/sqlite first=%1 again=%2").arg(ratio(pgMs[0], oursMs[0]), ratio(pgMs[1], oursMs[1])));
    return 0;
}
