// List database benchmark: a 100,000-row list, a pass that edits every row (the
// pattern of verification: open T000, edit each row, set its size, state and date,
// save it) in one transaction, and 100,000 event upserts in the pattern of RecordEvent.
// The same edit pass is then run by the sqlite3 shell on a copy, one UPDATE per row in
// one transaction, for comparison.
//
//   bench_listdb [ROWS]        (default 100000; needs the sqlite3 shell on PATH)
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "lists/listschema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using namespace qvn;

namespace {

void say(const QString &s) { std::printf("%s\n", s.toUtf8().constData()); std::fflush(stdout); }

void makeList(const QString &path, int rows)
{
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateListTables(*db);
    Transaction t(*db);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    const QDateTime d(QDate(2026, 1, 1), QTime(0, 0));
    for (int i = 1; i <= rows; ++i) {
        rs->addNew();
        rs->setField(QStringLiteral("L000"), i);
        rs->setField(QStringLiteral("M010"), QStringLiteral("0093FF9A0090FF9A009AFF9A00ABFF9A00FEFF9A"));
        rs->setField(QStringLiteral("M011"), QStringLiteral("www/dload/"));
        rs->setField(QStringLiteral("M012"), QStringLiteral("prog/"));
        rs->setField(QStringLiteral("M013"), QStringLiteral("file%1.dat").arg(i));
        rs->setField(QStringLiteral("M014"), QStringLiteral("data\\"));
        rs->setField(QStringLiteral("D000"), d.addSecs(i));
        rs->setField(QStringLiteral("L001"), i * 10);
        rs->setField(QStringLiteral("I000"), 3);
        rs->setField(QStringLiteral("I001"), 0);
        rs->update();
    }
    t.commit();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("000123.mdb"));
    const QString theirs = dir.filePath(QStringLiteral("shell.mdb"));

    QElapsedTimer timer;
    timer.start();
    makeList(ours, rows);
    say(QStringLiteral("create rows=%1 ms=%2").arg(rows).arg(timer.elapsed()));
    QFile::copy(ours, theirs);

    // The edit pass: every row edited through the recordset layer, one transaction.
    const QDateTime stamp(QDate(2026, 12, 7), QTime(9, 0));
    timer.restart();
    {
        auto db = OpenListDatabase(Workspace{}, ours);
        Transaction t(*db);
        auto rs = db->openRecordset(QStringLiteral("T000"));
        for (; !rs->eof(); rs->moveNext()) {
            rs->edit();
            rs->setField(QStringLiteral("L002"), rs->field(QStringLiteral("L001")));
            rs->setField(QStringLiteral("I000"), 0);
            rs->setField(QStringLiteral("D001"), stamp);
            rs->update();
        }
        rs->close();
        t.commit();
    }
    const qint64 oursMs = timer.elapsed();
    say(QStringLiteral("edit-pass ours rows=%1 ms=%2").arg(rows).arg(oursMs));

    // Event upserts in the pattern of RecordEvent on an open list: find the row by
    // name, edit it or add it, set the value, save.
    timer.restart();
    {
        auto db = OpenListDatabase(Workspace{}, ours);
        Transaction t(*db);
        const QString names[] = {ListEventName(ListEvent::CheckStart), ListEventName(ListEvent::Speed),
                                 ListEventName(ListEvent::CheckEnd), ListEventName(ListEvent::DownloadStart),
                                 ListEventName(ListEvent::DownloadEnd)};
        for (int i = 0; i < rows; ++i) {
            const QString &name = names[i % 5];
            auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000=?"), {name});
            if (rs->eof()) {
                rs->addNew();
                rs->setField(QStringLiteral("A000"), name);
            } else {
                rs->edit();
            }
            if (i % 5 == 1)
                rs->setField(QStringLiteral("L000"), i);
            else
                rs->setField(QStringLiteral("D000"), stamp.addSecs(i));
            rs->update();
        }
        t.commit();
    }
    say(QStringLiteral("event-upserts ours count=%1 ms=%2").arg(rows).arg(timer.elapsed()));

    // The same edit pass in the sqlite3 shell: one UPDATE per row, one transaction.
    const QString script = dir.filePath(QStringLiteral("pass.sql"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QTextStream s(&f);
        s << "BEGIN;\n";
        for (int i = 1; i <= rows; ++i)
            s << "UPDATE T000 SET L002=L001, I000=0, D001='2026-12-07 09:00:00' WHERE rowid=" << i << ";\n";
        s << "COMMIT;\n";
    }
    QProcess shell;
    shell.setStandardInputFile(script);
    timer.restart();
    shell.start(QStringLiteral("sqlite3"), {theirs});
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0) {
        say(QStringLiteral("sqlite3 shell failed: ") + QString::fromLocal8Bit(shell.readAllStandardError()));
        return 1;
    }
    const qint64 shellMs = timer.elapsed();
    say(QStringLiteral("edit-pass sqlite3 rows=%1 ms=%2").arg(rows).arg(shellMs));

    // For reference: the whole pass as one statement.
    QProcess single;
    timer.restart();
    single.start(QStringLiteral("sqlite3"),
                 {theirs, QStringLiteral("BEGIN; UPDATE T000 SET L002=L001, I000=1, D001='2026-12-08 09:00:00'; COMMIT;")});
    single.waitForFinished(600000);
    say(QStringLiteral("edit-pass sqlite3-single-statement rows=%1 ms=%2").arg(rows).arg(timer.elapsed()));

    say(QStringLiteral("ratio edit-pass=%1").arg(double(oursMs) / double(std::max<qint64>(shellMs, 1)), 0, 'f', 2));
    return 0;
}
