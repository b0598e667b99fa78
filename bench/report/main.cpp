// Status report benchmark: an update-information database of 10,000 customers, each with
// a QV list and a dload list of 50 file rows and 5 event rows (1,000,000 file rows in
// all), and the time to write the maker's status report of it. Most customers are up to
// date, some have files pending, one in ten a failed file, one in fifty never checked.
//
//   bench_report [CUSTOMERS] [FILES_PER_LIST] [COPY.html]   (defaults 10000 and 50; the last
//   report is copied to COPY.html when given, to look at)
#include "collect/statusreport.h"
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "lists/listschema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace qvn;

namespace {

void say(const QString &s) { std::printf("%s\n", s.toUtf8().constData()); std::fflush(stdout); }

void fill(Database &db, const QString &kind, int customers, int files)
{
    Transaction t(db);
    // Customer c = n / files + 1, file f = n % files. By c % 10: 0-6 all done (the first
    // ten files copied by the download run), 7-8 five files pending, 9 one file failed and
    // four pending.
    db.execute(QStringLiteral(
                   "INSERT INTO T000_%1 (L010, A013, A014, M010, M011, M012, D000, D001, D002, L001, L002, "
                   "I000, I001, M900) "
                   "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < ?) "
                   "SELECT n / ? + 1, 'program_module_' || (n % ?) || '.dat', 'data\\sub' || (n % 7) || '\\', "
                   "'0093FF9A0090FF9A009AFF9A00ABFF9A00FEFF9A0093FF9A0090FF9A', 'www/dload/', '/prog/', "
                   "'2026-01-15 10:00:00', '2026-02-01 09:12:00', NULL, 100000 + n % 977, 100000 + n % 977, "
                   "CASE WHEN (n / ? + 1) % 10 >= 7 AND n % ? < 5 THEN (CASE WHEN n % 2 = 0 THEN 3 ELSE 1 END) "
                   "ELSE 0 END, "
                   "CASE WHEN (n / ? + 1) % 10 = 9 AND n % ? = 0 THEN 1 "
                   "WHEN (n / ? + 1) % 10 >= 7 AND n % ? < 5 THEN 0 WHEN n % ? < 10 THEN 2 ELSE 0 END, "
                   "NULL FROM c")
                   .arg(kind),
               {customers * files - 1, files, files, files, files, files, files, files, files, files});
    const QStringList dated = {ListEventName(ListEvent::CheckStart), ListEventName(ListEvent::CheckEnd),
                               ListEventName(ListEvent::DownloadStart), ListEventName(ListEvent::DownloadEnd)};
    for (int i = 0; i < dated.size(); ++i)
        db.execute(QStringLiteral("INSERT INTO T001_%1 (L010, A000, D000) "
                                  "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < ?) "
                                  "SELECT n, ?, '2026-02-01 09:' || substr('0' || ((n + ?) % 60), -2) || ':00' "
                                  "FROM c WHERE n % 50 <> 0")
                       .arg(kind),
                   {customers, dated[i], i * 3});
    db.execute(QStringLiteral("INSERT INTO T001_%1 (L010, A000, L000) "
                              "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < ?) "
                              "SELECT n, ?, 20000 + (n * 7919) % 3000000 FROM c WHERE n % 50 <> 0")
                   .arg(kind),
               {customers, ListEventName(ListEvent::Speed)});
    t.commit();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int customers = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int files = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 50;
    QTemporaryDir dir;
    const QString infoPath = dir.filePath(QStringLiteral("info.mdb"));
    const QString html = dir.filePath(QStringLiteral("report.html"));
    {
        QElapsedTimer t;
        t.start();
        auto db = Database::create(Workspace{}, infoPath, ListConnectString());
        CreateCollectionTables(*db);
        fill(*db, QStringLiteral("QV"), customers, files);
        fill(*db, QStringLiteral("dload"), customers, files);
        say(QStringLiteral("database: %1 customers, %2 file rows and 5 event rows per list, two kinds; "
                           "filled in %3 s, %4 MB")
                .arg(customers)
                .arg(files)
                .arg(t.elapsed() / 1000.0, 0, 'f', 2)
                .arg(QFileInfo(infoPath).size() / 1e6, 0, 'f', 1));
    }
    double worst = 0;
    for (int run = 1; run <= 3; ++run) {
        auto db = Database::open(Workspace{}, infoPath, false, true, ListConnectString());
        QElapsedTimer t;
        t.start();
        const StatusReportCounts c = WriteStatusReport(*db, html);
        const double seconds = t.nsecsElapsed() / 1e9;
        worst = std::max(worst, seconds);
        say(QStringLiteral("run %1: %2 s, %3 MB; QV %4 customers: %5 up to date, %6 with failures, %7 never "
                           "checked, %8 with files pending")
                .arg(run)
                .arg(seconds, 0, 'f', 3)
                .arg(QFileInfo(html).size() / 1e6, 0, 'f', 1)
                .arg(c.qv.customers)
                .arg(c.qv.upToDate)
                .arg(c.qv.withFailures)
                .arg(c.qv.neverChecked)
                .arg(c.qv.inProgress));
    }
    if (argc > 3) {
        QFile::remove(QString::fromLocal8Bit(argv[3]));
        QFile::copy(html, QString::fromLocal8Bit(argv[3]));
    }
    say(QStringLiteral("report seconds=%1").arg(worst, 0, 'f', 3));
    return 0;
}
