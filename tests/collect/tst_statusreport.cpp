// The maker's status report: one row per customer with the sums of its files by state,
// QV and dload lists apart, a summary that adds up, every value from the database escaped,
// and a report that replaces an earlier one only when it is complete.
#include "collect/statusreport.h"
#include "platform/db/database.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "lists/listdb.h"

#include <QDir>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <array>

using namespace qvn;

namespace {


// What a reader of the report sees: the cells of every table with an id, the bar counts of
// every chart, and every element name.
struct ParsedReport
{
    QString error;
    QMap<QString, QList<QStringList>> tables;  // id -> body rows (th and td texts)
    QMap<QString, QList<qint64>> charts;       // svg id -> bar counts in order
    QSet<QString> elements;
};

ParsedReport parseReport(const QString &path)
{
    ParsedReport r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    QXmlStreamReader xml(&f);
    QString table, chart;
    bool inBody = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            if (xml.isEndElement() && xml.name() == QLatin1String("table"))
                table.clear();
            if (xml.isEndElement() && xml.name() == QLatin1String("tbody"))
                inBody = false;
            continue;
        }
        const QString name = xml.name().toString();
        r.elements.insert(name);
        const QString id = xml.attributes().value(QStringLiteral("id")).toString();
        if (name == QLatin1String("table")) {
            table = id;
        } else if (name == QLatin1String("tbody")) {
            inBody = true;
        } else if (name == QLatin1String("tr") && inBody && !table.isEmpty()) {
            r.tables[table].append(QStringList());
        } else if ((name == QLatin1String("td") || name == QLatin1String("th")) && inBody && !table.isEmpty()) {
            r.tables[table].last().append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (name == QLatin1String("svg")) {
            chart = id;
            r.charts[chart];
        } else if (name == QLatin1String("text")
                   && xml.attributes().value(QStringLiteral("class")) == QLatin1String("count")) {
            r.charts[chart].append(xml.readElementText().toLongLong());
        }
    }
    if (xml.hasError())
        r.error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return r;
}

std::unique_ptr<Database> createInfoDb(const QString &path)
{
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateCollectionTables(*db);
    return db;
}

// Rows go in with the values given, as the collection (or a damaged upload) left them.
void addFile(Database &db, const QString &kind, const QVariant &customer, const QVariant &i000, const QVariant &i001)
{
    static int n = 0;
    ++n;
    db.execute(QStringLiteral("INSERT INTO T000_%1 (L010, A013, A014, L001, I000, I001) VALUES (?, ?, ?, ?, ?, ?)")
                   .arg(kind),
               {customer, QStringLiteral("file%1.dat").arg(n), QStringLiteral("data\\"), 1000, i000, i001});
}

void addEvent(Database &db, const QString &kind, const QVariant &customer, const QString &name, const QVariant &date,
              const QVariant &number = QVariant())
{
    db.execute(QStringLiteral("INSERT INTO T001_%1 (L010, A000, D000, L000) VALUES (?, ?, ?, ?)").arg(kind),
               {customer, name, date, number});
}

void addChecked(Database &db, const QString &kind, int customer, qint32 speed)
{
    addEvent(db, kind, customer, QStringLiteral("チェック開始"), QStringLiteral("2026-03-01 09:00:00"));
    addEvent(db, kind, customer, QStringLiteral("速度"), QVariant(), speed);
    addEvent(db, kind, customer, QStringLiteral("チェック終了"), QStringLiteral("2026-03-01 09:00:07"));
}

// The state columns and what the report counts them as, written out by hand.
enum State { Complete, Copied, Failed, Pending, Unknown };
struct StateRow
{
    QVariant i000, i001;
    State state;
};
const QList<StateRow> kStates = {
    {0, 0, Complete},  // verified complete and unchanged
    {0, 1, Complete},
    {0, QVariant(), Complete},
    {2, 0, Complete},  // the customer holds a newer copy
    {2, 2, Complete},
    {0, 2, Copied},    // brought in by the download run (FTP or LAN)
    {1, 1, Failed},    // partial file left
    {3, 1, Failed},
    {1, 0, Pending},
    {3, 0, Pending},
    {3, QVariant(), Pending},
    {3, 2, Pending},
    {QVariant(), 0, Unknown},
    {5, 2, Unknown},
    {QStringLiteral("x"), 2, Unknown},
};

QStringList customerRow(const QString &number, const QString &checkStart, const QString &checkEnd,
                        const QString &dlStart, const QString &dlEnd, const QString &speed,
                        std::array<int, 5> states, const QString &status)
{
    int files = 0;
    for (int n : states)
        files += n;
    QStringList row = {number, checkStart, checkEnd, dlStart, dlEnd, speed, QString::number(files)};
    for (int n : states)
        row << QString::number(n);
    return row << status;
}

}  // namespace

class TestStatusReport : public QObject
{
    Q_OBJECT
private slots:
    void customersSumsAndSummary();
    void hostileValuesEscaped();
    void adminCommandReplacesOnlyWhenComplete();
};

void TestStatusReport::customersSumsAndSummary()
{
    QTemporaryDir dir;
    auto db = createInfoDb(dir.filePath(QStringLiteral("info.mdb")));
    // Customer 7, QV: one file in every state combination of the table, checked and downloaded.
    std::array<int, 5> all{};
    for (const StateRow &s : kStates) {
        addFile(*db, QStringLiteral("QV"), 7, s.i000, s.i001);
        ++all[s.state];
    }
    addChecked(*db, QStringLiteral("QV"), 7, 48000);
    addEvent(*db, QStringLiteral("QV"), 7, QStringLiteral("ダウンロード開始"), QStringLiteral("2026-03-01 09:01:00"));
    addEvent(*db, QStringLiteral("QV"), 7, QStringLiteral("ダウンロード終了"), QStringLiteral("2026-03-01 09:05:30"));
    // Customer 7, dload: a list of its own that the QV rows must not leak into.
    addFile(*db, QStringLiteral("dload"), 7, 0, 2);
    addFile(*db, QStringLiteral("dload"), 7, 0, 2);
    addChecked(*db, QStringLiteral("dload"), 7, 10000000);
    // Customer 12: up to date. Customer 3: files but no check. Customer 250: pending only.
    for (int i = 0; i < 3; ++i)
        addFile(*db, QStringLiteral("QV"), 12, i == 0 ? 0 : 2, i == 0 ? 2 : 0);
    addChecked(*db, QStringLiteral("QV"), 12, 2500000);
    addFile(*db, QStringLiteral("QV"), 3, 3, 0);
    addFile(*db, QStringLiteral("QV"), 250, 1, 0);
    addFile(*db, QStringLiteral("QV"), 250, 0, 0);
    addChecked(*db, QStringLiteral("QV"), 250, 120000);
    // Customer 4000: events only, no file rows (a list whose files were all removed).
    addChecked(*db, QStringLiteral("dload"), 4000, 9000);

    const QString html = dir.filePath(QStringLiteral("report.html"));
    const StatusReportCounts counts = WriteStatusReport(*db, html, QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    const ParsedReport r = parseReport(html);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));

    const QString check1 = QStringLiteral("2026-03-01 09:00:00"), check2 = QStringLiteral("2026-03-01 09:00:07");
    const QList<QStringList> qv = {
        customerRow("000003", "", "", "", "", "", {0, 0, 0, 1, 0}, "never checked"),
        customerRow("000007", check1, check2, "2026-03-01 09:01:00", "2026-03-01 09:05:30", "48000", all,
                    "failures"),
        customerRow("000012", check1, check2, "", "", "2500000", {2, 1, 0, 0, 0}, "up to date"),
        customerRow("000250", check1, check2, "", "", "120000", {1, 0, 0, 1, 0}, "files pending"),
    };
    QCOMPARE(r.tables.value(QStringLiteral("qv-customers")), qv);
    const QList<QStringList> dload = {
        customerRow("000007", check1, check2, "", "", "10000000", {0, 2, 0, 0, 0}, "up to date"),
        customerRow("004000", check1, check2, "", "", "9000", {0, 0, 0, 0, 0}, "up to date"),
    };
    QCOMPARE(r.tables.value(QStringLiteral("dload-customers")), dload);

    // Summary: classes of customers, then the files by state; columns QV, dload.
    const qint64 qvFiles = kStates.size() + 3 + 1 + 2;
    const QList<QStringList> summary = {
        {"Customers", "4", "2"},
        {"Up to date", "1", "2"},
        {"With failures", "1", "0"},
        {"Never checked", "1", "0"},
        {"With files pending", "1", "0"},
        {"Files listed", QString::number(qvFiles), "2"},
        {"Files complete", QString::number(all[Complete] + 2 + 1), "0"},
        {"Files copied", QString::number(all[Copied] + 1), "2"},
        {"Files failed", QString::number(all[Failed]), "0"},
        {"Files pending", QString::number(all[Pending] + 1 + 1), "0"},
        {"Files in an unknown state", QString::number(all[Unknown]), "0"},
    };
    QCOMPARE(r.tables.value(QStringLiteral("summary-table")), summary);
    QCOMPARE(counts.qv.customers, 4);
    QCOMPARE(counts.qv.files, qvFiles);
    QCOMPARE(counts.dload.upToDate, 2);

    // Charts: every customer in exactly one bar; the speeds fall where their figures say.
    //                                  none <10k 10-50k 50-100k 100-500k .5-1M 1-10M nothing >10M
    QCOMPARE(r.charts.value(QStringLiteral("qv-speed")), (QList<qint64>{1, 0, 1, 0, 1, 0, 1, 0, 0}));
    QCOMPARE(r.charts.value(QStringLiteral("dload-speed")), (QList<qint64>{0, 1, 0, 0, 0, 0, 0, 1, 0}));
    //                                       no files, none, 1-49, 50-89, 90-99, all
    QCOMPARE(r.charts.value(QStringLiteral("qv-completion")), (QList<qint64>{0, 1, 1, 1, 0, 1}));
    QCOMPARE(r.charts.value(QStringLiteral("dload-completion")), (QList<qint64>{1, 0, 0, 0, 0, 1}));
}

void TestStatusReport::hostileValuesEscaped()
{
    // The lists come from customers' machines: markup, quotes, ampersands and control
    // characters in any text column, even where a number belongs, and in the file's path.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a&b <c> \"d\""));
    QVERIFY(QDir().mkpath(folder));
    auto db = createInfoDb(folder + QStringLiteral("/info.mdb"));
    const QString hostile = QStringLiteral("<script>alert(\"x\")</script> & 'q' \x01 ]]> <!--");
    const QString shown = QString(hostile).replace(QChar(1), QChar(0xFFFD));
    addFile(*db, QStringLiteral("QV"), hostile, 0, 2);
    addEvent(*db, QStringLiteral("QV"), hostile, QStringLiteral("チェック開始"), hostile);
    addEvent(*db, QStringLiteral("QV"), hostile, QStringLiteral("速度"), QVariant(), hostile);
    addEvent(*db, QStringLiteral("QV"), 5, QStringLiteral("ダウンロード終了"), hostile);
    addEvent(*db, QStringLiteral("QV"), 5, hostile, hostile);  // an event name nobody writes: not shown

    const QString html = dir.filePath(QStringLiteral("report.html"));
    WriteStatusReport(*db, html);
    const ParsedReport r = parseReport(html);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QVERIFY(!r.elements.contains(QStringLiteral("script")));
    QVERIFY(!qvn::test::readFile(html).contains("<script"));
    const QList<QStringList> rows = r.tables.value(QStringLiteral("qv-customers"));
    QCOMPARE(rows.size(), 2);
    // Integers sort before texts.
    QCOMPARE(rows[0].mid(0, 6), (QStringList{"000005", "", "", "", shown, ""}));
    QCOMPARE(rows[1].mid(0, 6), (QStringList{shown, shown, "", "", "", shown}));
    QCOMPARE(rows[1].mid(6, 3), (QStringList{"1", "0", "1"}));
    QCOMPARE(r.charts.value(QStringLiteral("qv-speed")).value(0), 2);  // a text is no speed
}

void TestStatusReport::adminCommandReplacesOnlyWhenComplete()
{
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("更新情報.MDB"));
    {
        auto db = createInfoDb(info);
        addFile(*db, QStringLiteral("dload"), 123, 1, 1);
        addChecked(*db, QStringLiteral("dload"), 123, 64000);
    }
    const QString out = dir.filePath(QStringLiteral("report.html"));
    auto run = [](const QStringList &args) {
        const qvn::test::AdminRun r = qvn::test::runAdmin(args);
        return std::pair{r.code, r.out + r.err};
    };

    auto [code, text] = run({"report", info, out});
    QCOMPARE(code, 0);
    QVERIFY2(text.contains(QStringLiteral("dload 1 customers (0 up to date, 1 with failures")), qPrintable(text));
    const ParsedReport r = parseReport(out);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.tables.value(QStringLiteral("dload-customers")).value(0).value(0), QStringLiteral("000123"));
    QVERIFY(!r.tables.contains(QStringLiteral("qv-customers")));

    // A database without the tables, or none at all: an error, and the earlier report stays.
    const QByteArray earlier = qvn::test::readFile(out);
    const QString empty = dir.filePath(QStringLiteral("empty.mdb"));
    Database::create(Workspace{}, empty, ListConnectString());
    for (const QString &bad : {empty, dir.filePath(QStringLiteral("missing.mdb"))}) {
        std::tie(code, text) = run({"report", bad, out});
        QCOMPARE(code, 1);
        QVERIFY2(text.startsWith(QStringLiteral("qvn-admin: ")), qPrintable(text));
        QCOMPARE(qvn::test::readFile(out), earlier);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"empty.mdb", "report.html", "更新情報.MDB"}));

    std::tie(code, text) = run({"report", "--help"});
    QCOMPARE(code, 0);
    QVERIFY2(text.startsWith(QStringLiteral("Usage: qvn-admin report")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestStatusReport)
#include "tst_statusreport.moc"
