// The maker's status report: one row per customer with the sums of its files by state,
// QV and dload lists apart, a summary that adds up, every value from the database escaped,
// and a report that replaces an earlier one only when it is complete.
#include "collect/statusreport.h"
#include "platform/db/database.h"
#include "support/adminprocess.h"
#include "support/enginerows.h"
#include "support/files.h"
#include "lists/listdb.h"

#include <QDir>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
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

// The customer table's cells as a browser lays them out: the text of each cell of a
// table's head and body, with the class that says how it may wrap.
struct LaidOutCell
{
    QString text;
    QString cls;  // "th" for a heading
};

QList<QList<LaidOutCell>> tableCells(const QString &path, const QString &tableId)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QList<QList<LaidOutCell>> rows;
    bool inTable = false;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::EndElement && xml.name() == QLatin1String("table"))
            inTable = false;
        if (t != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("table"))
            inTable = xml.attributes().value(QStringLiteral("id")) == tableId;
        else if (inTable && xml.name() == QLatin1String("tr"))
            rows.append(QList<LaidOutCell>());
        else if (inTable && (xml.name() == QLatin1String("td") || xml.name() == QLatin1String("th"))) {
            const QString cls = xml.name() == QLatin1String("th") ? QStringLiteral("th")
                                                                   : xml.attributes().value(QStringLiteral("class")).toString();
            rows.last().append({xml.readElementText(QXmlStreamReader::IncludeChildElements), cls});
        }
    }
    return rows;
}

// The narrowest a table can be laid out, in px, by the wrapping rules of the report's style
// sheet: a number never wraps, a heading, date or status wraps at its blanks, any other
// text anywhere. Characters are taken at 10 px, wider than any sans-serif face draws them
// at 14 px (bold included); each cell adds its padding (6 px a side) and a border.
int narrowestWidth(const QList<QList<LaidOutCell>> &rows)
{
    QList<int> columns;
    for (const auto &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            const LaidOutCell &c = row[i];
            qsizetype longest = 0;
            if (c.cls == u"n") {
                longest = c.text.size();
            } else if (c.cls == u"th" || c.cls == u"d" || c.cls == u"s") {
                for (const QString &w : c.text.split(u' '))
                    longest = std::max(longest, w.size());
            } else {
                longest = c.text.isEmpty() ? 0 : 1;
            }
            if (columns.size() <= i)
                columns.append(0);
            columns[i] = std::max(columns[i], int(longest) * 10 + 13);
        }
    }
    int width = 1;
    for (int w : columns)
        width += w;
    return width;
}

}  // namespace

class TestStatusReport : public QObject
{
    Q_OBJECT
private slots:
    void customersSumsAndSummary();
    void hostileValuesEscaped();
    void adminCommandReplacesOnlyWhenComplete();
    void bothEngines_data();
    void bothEngines();
    void pageTextAndLayout();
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
    // A report that replaces one others could read is its owner's alone.
    QVERIFY(qvn::test::writeFile(html, "an older report"));
    QVERIFY(QFile::setPermissions(html, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const StatusReportCounts counts = WriteStatusReport(*db, html, QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    QCOMPARE(QFile::permissions(html) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);  // owner, group, others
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

// qvn-admin report on a SQLite file and on a PostgreSQL database holding the same rows:
// the command succeeds on both, and both reports show the same cells (dates written as the
// file stores them, numbers as numbers).
void TestStatusReport::bothEngines_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addRow("sqlite") << false;
    QTest::addRow("postgresql") << true;
}

void TestStatusReport::bothEngines()
{
    QFETCH(bool, postgres);
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("更新情報.MDB"));
    std::unique_ptr<qvn::test::PgServer> server;
    if (postgres)
        START_OWN_POSTGRES(server, QStringLiteral("report"), target);
    {
        auto db = createInfoDb(target);
        const QDateTime start(QDate(2026, 3, 1), QTime(9, 0)), end(QDate(2026, 3, 1), QTime(9, 0, 7));
        for (const StateRow &st : kStates) {
            if (st.i000.typeId() != QMetaType::QString)  // a text in a number column: SQLite only
                addFile(*db, QStringLiteral("QV"), 7, st.i000, st.i001);
        }
        addEvent(*db, QStringLiteral("QV"), 7, QStringLiteral("チェック開始"), start);
        addEvent(*db, QStringLiteral("QV"), 7, QStringLiteral("速度"), QVariant(), 48000);
        addEvent(*db, QStringLiteral("QV"), 7, QStringLiteral("チェック終了"), end);
        addFile(*db, QStringLiteral("QV"), 12, 0, 2);
        addEvent(*db, QStringLiteral("dload"), 4000, QStringLiteral("チェック開始"), start);
        addFile(*db, QStringLiteral("dload"), 4000, 1, 0);
    }
    const QString out = dir.filePath(QStringLiteral("report.html"));
    const qvn::test::AdminRun run = qvn::test::runAdmin({"report", target, out});
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("QV 2 customers (0 up to date, 1 with failures, 1 never checked), "
                                             "dload 1 customers (0 up to date, 0 with failures, 0 never checked)")),
             qPrintable(run.out));
    const ParsedReport r = parseReport(out);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    const QList<QStringList> qv = {
        customerRow("000007", "2026-03-01 09:00:00", "2026-03-01 09:00:07", "", "", "48000", {5, 1, 2, 4, 2},
                    "failures"),
        customerRow("000012", "", "", "", "", "", {0, 1, 0, 0, 0}, "never checked"),
    };
    QCOMPARE(r.tables.value(QStringLiteral("qv-customers")), qv);
    QCOMPARE(r.tables.value(QStringLiteral("dload-customers")),
             (QList<QStringList>{customerRow("004000", "2026-03-01 09:00:00", "", "", "", "", {0, 0, 0, 1, 0},
                                             "files pending")}));
    QCOMPARE(r.tables.value(QStringLiteral("summary-table")).value(5), (QStringList{"Files listed", "15", "1"}));
}

// The page as a browser reads it: it declares UTF-8 at its start, is valid UTF-8, and
// holds every Japanese word of the legend once as written (no text encoded twice); the
// customer table can be laid out within a window 1280 px wide.
void TestStatusReport::pageTextAndLayout()
{
    QTemporaryDir dir;
    auto db = createInfoDb(dir.filePath(QStringLiteral("info.mdb")));
    for (int customer = 1; customer <= 3; ++customer) {
        addFile(*db, QStringLiteral("QV"), 100000 + customer, 3, 0);
        addChecked(*db, QStringLiteral("QV"), 100000 + customer, 10000000);
        addEvent(*db, QStringLiteral("QV"), 100000 + customer, QStringLiteral("ダウンロード開始"),
                 QStringLiteral("2026-03-01 09:01:00"));
        addEvent(*db, QStringLiteral("QV"), 100000 + customer, QStringLiteral("ダウンロード終了"),
                 QStringLiteral("2026-03-01 09:05:30"));
    }
    // A value from a damaged list: one long word.
    addEvent(*db, QStringLiteral("QV"), 5, QStringLiteral("チェック開始"), QString(200, u'x'));
    const QString html = dir.filePath(QStringLiteral("report.html"));
    WriteStatusReport(*db, html);
    const QByteArray bytes = qvn::test::readFile(html);

    const qsizetype meta = bytes.indexOf("<meta charset=\"utf-8\"/>");
    QVERIFY(meta >= 0 && meta < 1024);  // within the bytes a browser looks at for it
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    QVERIFY(!utf8.hasError());
    // The legend's words as written; the same words taken as Latin-1 and encoded again
    // start with "ã" (U+00E3), which no text of the page holds.
    for (const char *word : {"(チェック開始, チェック終了, ダウンロード開始, ダウンロード終了;", "the 速度 event"})
        QCOMPARE(text.count(QString::fromUtf8(word)), 1);
    QVERIFY(!text.contains(QChar(0x00E3)));

    // Only numbers are kept on one line by the style sheet.
    const QString style = text.section(QStringLiteral("<style>"), 1).section(QStringLiteral("</style>"), 0, 0);
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    for (auto it = rule.globalMatch(style); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2).contains(QStringLiteral("nowrap")))
            QCOMPARE(m.captured(1), QStringLiteral("td.n"));
    }
    const auto cells = tableCells(html, QStringLiteral("qv-customers"));
    QCOMPARE(cells.size(), 5);  // the head and four customers
    const int width = narrowestWidth(cells);
    // The page's margins (1em a side at 14 px) and the window's scroll bar (20 px).
    QVERIFY2(width + 2 * 14 + 20 <= 1280, qPrintable(QString::number(width)));
}

QTEST_GUILESS_MAIN(TestStatusReport)
#include "tst_statusreport.moc"
