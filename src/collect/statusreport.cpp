/*
 * Builds the customers' download-status page from the update-information database and writes it as
 * one XHTML file. For each of the two list kinds, one grouped query gives a row per program number
 * (customerQuery, readCustomers), and those rows are reduced to totals and per-customer statuses
 * (statusOf, countsOf) before any markup is made. The page is then built in one string in a fixed
 * order: source line, summary table, bar charts (inline SVG), legend, and one customer table per
 * kind. Every value that comes from the database passes through appendEscaped. The finished text
 * is written through QSaveFile with owner-only permissions, and the totals are returned to the
 * caller.
 */
#include "collect/statusreport.h"

#include "lists/listschema.h"

#include <QSaveFile>
#include <QVariant>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qvn {

namespace {

// A check that measured nothing is recorded with this speed.
constexpr qint64 kNothingMeasured = 10000000;

// One list kind as the report shows it; id prefixes element ids such as "qv-customers" and
// "qv-speed", and is the link target of the summary headings.
struct Kind
{
    QString id;     // fixed text used in element ids
    QString title;  // heading
    QString files;  // file table
    QString events; // event table
    // Pointer to the member of StatusReportCounts (qv or dload) that receives this kind's totals.
    StatusReportKindCounts StatusReportCounts::*counts;
};

// One result row of customerQuery. The event values stay QVariants because a damaged table may
// hold any type there; the cell code decides how to show each one by its type.
struct CustomerRow
{
    QVariant number;
    QVariant checkStart, checkEnd, downloadStart, downloadEnd, speed;
    qint64 files = 0, complete = 0, copied = 0, failed = 0, pending = 0;
    // The query's four state conditions never overlap, so this is the number of rows matching none
    // of them. Example: files 10, complete 6, copied 1, failed 0, pending 2 gives 1.
    qint64 unknown() const { return files - complete - copied - failed - pending; }
};

// Decided in statusOf in a fixed precedence order; each customer gets exactly one of these.
enum class Status { UpToDate, WithFailures, NeverChecked, InProgress };

// Empty text counts as "no value", just like NULL or an invalid variant.
bool hasValue(const QVariant &v) { return v.isValid() && !v.isNull() && !v.toString().isEmpty(); }

// Checked in order, so failures win over everything. A customer with one failed file and no check
// events is WithFailures; a checked one with pending 0 and unknown 0 is UpToDate; the same with
// pending 2 is InProgress.
Status statusOf(const CustomerRow &r)
{
    if (r.failed > 0)
        return Status::WithFailures;
    if (!hasValue(r.checkStart) && !hasValue(r.checkEnd))
        return Status::NeverChecked;
    if (r.pending == 0 && r.unknown() == 0)
        return Status::UpToDate;
    return Status::InProgress;
}

// One query per kind: the program numbers of both tables, each with its file counts by
// state and its latest events, grouped by the database. The state conditions are mutually
// exclusive; rows that match none are counted as unknown (files minus the four). The text
// is read alike by both engines: COALESCE, and IS [NOT] DISTINCT FROM for comparisons
// where NULL counts as a value.
// NOT INDEXED (SQLite only): the key index does not hold the state columns, so grouping
// along it looks every row up in the table in index order; one pass over the table and a
// sort is about a third faster, and does not depend on the order the rows were collected in.
QString customerQuery(const Kind &k, DbEngine engine)
{
    // Appended through %3 after both inner table names, so both grouped scans skip the key index
    // on SQLite.
    const QString scan = engine == DbEngine::SQLite ? QStringLiteral(" NOT INDEXED") : QString();
    // The UNION lists each L010 once from both tables. A customer with events but no file rows
    // therefore still appears, with COALESCE turning its missing counts into 0, and IS NOT
    // DISTINCT FROM lets a NULL L010 join as well.
    return QStringLiteral(
               "SELECT k.L010 AS customer, e.check_start, e.check_end, e.download_start, e.download_end, "
               "e.speed, COALESCE(f.files, 0) AS files, COALESCE(f.complete, 0) AS complete, "
               "COALESCE(f.copied, 0) AS copied, COALESCE(f.failed, 0) AS failed, COALESCE(f.pending, 0) AS pending "
               "FROM (SELECT L010 FROM \"%1\" UNION SELECT L010 FROM \"%2\") AS k "
               "LEFT JOIN (SELECT L010, COUNT(*) AS files, "
               "SUM(CASE WHEN I000 = 2 OR (I000 = 0 AND I001 IS DISTINCT FROM 2) THEN 1 ELSE 0 END) AS complete, "
               "SUM(CASE WHEN I000 = 0 AND I001 = 2 THEN 1 ELSE 0 END) AS copied, "
               "SUM(CASE WHEN I000 IN (1, 3) AND I001 = 1 THEN 1 ELSE 0 END) AS failed, "
               "SUM(CASE WHEN I000 IN (1, 3) AND I001 IS DISTINCT FROM 1 THEN 1 ELSE 0 END) AS pending "
               "FROM \"%1\"%3 GROUP BY L010) AS f ON f.L010 IS NOT DISTINCT FROM k.L010 "
               "LEFT JOIN (SELECT L010, "
               "MAX(CASE WHEN A000 = ? THEN D000 END) AS check_start, "
               "MAX(CASE WHEN A000 = ? THEN D000 END) AS check_end, "
               "MAX(CASE WHEN A000 = ? THEN D000 END) AS download_start, "
               "MAX(CASE WHEN A000 = ? THEN D000 END) AS download_end, "
               "MAX(CASE WHEN A000 = ? THEN L000 END) AS speed "
               "FROM \"%2\"%3 GROUP BY L010) AS e ON e.L010 IS NOT DISTINCT FROM k.L010 "
               "ORDER BY k.L010")
        .arg(k.files, k.events, scan);
}

// Binds the five event names to the query and copies each result row into a CustomerRow, in the
// query's L010 order.
std::vector<CustomerRow> readCustomers(Database &db, const Kind &k)
{
    // The event names in the order of the query's "?" marks.
    const QVariantList events = {ListEventName(ListEvent::CheckStart), ListEventName(ListEvent::CheckEnd),
                                 ListEventName(ListEvent::DownloadStart), ListEventName(ListEvent::DownloadEnd),
                                 ListEventName(ListEvent::Speed)};
    auto rs = db.openRecordset(customerQuery(k, db.engine()), events);
    std::vector<CustomerRow> rows;
    rows.reserve(static_cast<size_t>(rs->recordCount()));
    for (; !rs->eof(); rs->moveNext()) {
        CustomerRow r;
        r.number = rs->field(QStringLiteral("customer"));
        r.checkStart = rs->field(QStringLiteral("check_start"));
        r.checkEnd = rs->field(QStringLiteral("check_end"));
        r.downloadStart = rs->field(QStringLiteral("download_start"));
        r.downloadEnd = rs->field(QStringLiteral("download_end"));
        r.speed = rs->field(QStringLiteral("speed"));
        r.files = rs->field(QStringLiteral("files")).toLongLong();
        r.complete = rs->field(QStringLiteral("complete")).toLongLong();
        r.copied = rs->field(QStringLiteral("copied")).toLongLong();
        r.failed = rs->field(QStringLiteral("failed")).toLongLong();
        r.pending = rs->field(QStringLiteral("pending")).toLongLong();
        rows.push_back(std::move(r));
    }
    return rows;
}

// The characters that the XML 1.0 Char production admits: tab, LF, CR, and the ranges above U+001F
// except surrogates, U+FFFE and U+FFFF.
bool allowedInXml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Text for element content and attribute values: markup characters as references, and
// characters that a document cannot hold at all (control characters, unpaired halves of
// surrogate pairs) as U+FFFD.
void appendEscaped(QString &out, QStringView text)
{
    // Walks UTF-16 code units, so a character outside the BMP arrives as two units and is handled
    // as a pair below.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        case u'\'': out += QLatin1String("&#39;"); continue;
        default: break;
        }
        // A high surrogate followed by a low one is copied as a pair, and i skips the low half.
        // U+1F600 (D83D DE00) passes through unchanged, while a lone DE00 becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate() || !allowedInXml(c.unicode())) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
}

// The reserve is only a lower bound, since each reference is longer than the character it
// replaces.
QString escaped(QStringView text)
{
    QString s;
    s.reserve(text.size());
    appendEscaped(s, text);
    return s;
}

// A value as read from the database, for a cell: integers as digits, texts as they are
// (escaped), NULL as nothing.
QString valueText(const QVariant &v)
{
    // NULL or missing values give an empty cell.
    if (!v.isValid() || v.isNull())
        return QString();
    // A server's date column comes back as a date and time: shown as the file stores it.
    if (v.typeId() == QMetaType::QDateTime)
        return escaped(dbDateText(v.toDateTime()));
    // Every other type is shown through its text form and escaped.
    return escaped(v.toString());
}

// Program numbers are shown with six digits as in the list names (000123); anything else
// a damaged table may hold is shown as it is.
QString programNumberText(const QVariant &v)
{
    // Only integer-typed values in 0..999999 are padded. The integer 123 gives "000123", but the
    // text "123" stays "123" and -5 stays "-5", both through valueText.
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    const int type = v.typeId();
    if (ok && (type == QMetaType::LongLong || type == QMetaType::Int) && n >= 0 && n <= 999999)
        return QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
    return valueText(v);
}

// A chart row; counts start at 0 from the label-only initialisers of speedBuckets and
// completionBuckets.
struct Bucket
{
    QString label;
    qint64 count = 0;
};

// Index into speedBuckets, so the two must stay in the same order. Non-integer or non-positive
// values give 0. Examples: 9999 gives 1, 10000 gives 2, exactly kNothingMeasured gives 7, and
// anything above it gives 8.
int speedBucket(const QVariant &v)
{
    bool ok = false;
    const int type = v.typeId();
    const qint64 s = v.toLongLong(&ok);
    if (!ok || (type != QMetaType::LongLong && type != QMetaType::Int) || s <= 0)
        return 0;
    if (s < 10000)
        return 1;
    if (s < 50000)
        return 2;
    if (s < 100000)
        return 3;
    if (s < 500000)
        return 4;
    if (s < 1000000)
        return 5;
    if (s < kNothingMeasured)
        return 6;
    if (s == kNothingMeasured)
        return 7;
    return 8;
}

// Nine labels, one for each value speedBucket can return, in the same order.
QList<Bucket> speedBuckets()
{
    return {{QStringLiteral("none recorded")}, {QStringLiteral("under 10 kB/s")},
            {QStringLiteral("10 to 50 kB/s")}, {QStringLiteral("50 to 100 kB/s")},
            {QStringLiteral("100 to 500 kB/s")}, {QStringLiteral("0.5 to 1 MB/s")},
            {QStringLiteral("1 to 10 MB/s")}, {QStringLiteral("nothing measured")},
            {QStringLiteral("over 10 MB/s")}};
}

// Index into completionBuckets, where copied files count as done. With files 10: done 0 gives 1,
// done 5 gives 50 % and so 3, done 9 gives 90 % and so 4, done 10 gives 5. Integer division
// truncates, so 199 of 400 (49.75 %) still gives 2.
int completionBucket(const CustomerRow &r)
{
    const qint64 done = r.complete + r.copied;
    if (r.files <= 0)
        return 0;
    if (done == 0)
        return 1;
    if (done >= r.files)
        return 5;
    const qint64 percent = done * 100 / r.files;
    return percent < 50 ? 2 : percent < 90 ? 3 : 4;
}

// Six labels, in the order of completionBucket's return values.
QList<Bucket> completionBuckets()
{
    return {{QStringLiteral("no files")}, {QStringLiteral("none done")}, {QStringLiteral("1 to 49 % done")},
            {QStringLiteral("50 to 89 % done")}, {QStringLiteral("90 to 99 % done")},
            {QStringLiteral("all done")}};
}

// A horizontal bar chart: one bar per bucket, its length proportional to the count.
void appendBarChart(QString &out, const QString &id, const QString &title, const QList<Bucket> &buckets)
{
    // Pixel layout: label column, bar area and count column side by side; top leaves room for the
    // chart title.
    constexpr int labelWidth = 130, barWidth = 240, countWidth = 60, rowHeight = 20, top = 24;
    const int width = labelWidth + barWidth + countWidth;
    // Height is the title area, one row per bucket, and a 4 px margin.
    const int height = top + rowHeight * static_cast<int>(buckets.size()) + 4;
    qint64 largest = 0;
    for (const Bucket &b : buckets)
        largest = std::max(largest, b.count);
    // The id and sizes go in unescaped; the ids come only from the fixed Kind ids.
    out += QStringLiteral("<figure><svg xmlns=\"http://www.w3.org/2000/svg\" id=\"%1\" class=\"chart\" "
                          "width=\"%2\" height=\"%3\" viewBox=\"0 0 %2 %3\" role=\"img\">")
               .arg(id)
               .arg(width)
               .arg(height);
    out += QLatin1String("<title>");
    appendEscaped(out, title);
    out += QStringLiteral("</title><text x=\"0\" y=\"15\" font-weight=\"bold\" font-size=\"13\">");
    appendEscaped(out, title);
    out += QLatin1String("</text>");
    for (int i = 0; i < buckets.size(); ++i) {
        const Bucket &b = buckets[i];
        const int y = top + i * rowHeight;
        // Bars scale to the largest count, computed in qint64 before dividing. With largest 40 and
        // count 10, the bar is 10*240/40 = 60 px. When every count is 0, every bar is 0 px.
        const int length = largest > 0 ? static_cast<int>(b.count * barWidth / largest) : 0;
        out += QStringLiteral("<g class=\"bar\"><text x=\"0\" y=\"%1\" font-size=\"12\" class=\"label\">")
                   .arg(y + 13);
        appendEscaped(out, b.label);
        out += QStringLiteral("</text><rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"14\" fill=\"#4a7ab5\"/>"
                              "<text x=\"%4\" y=\"%5\" font-size=\"12\" class=\"count\">%6</text></g>")
                   .arg(labelWidth)
                   .arg(y + 2)
                   .arg(length)
                   .arg(labelWidth + length + 4)
                   .arg(y + 13)
                   .arg(b.count);
    }
    out += QLatin1String("</svg></figure>");
}

// Row class for kStyle's colour rules (tr.failures, tr.unchecked, tr.pending).
const char *statusClass(Status s)
{
    switch (s) {
    case Status::UpToDate: return "uptodate";
    case Status::WithFailures: return "failures";
    case Status::NeverChecked: return "unchecked";
    case Status::InProgress: return "pending";
    }
    // Reached only by a value outside the enum.
    return "";
}

const char *statusText(Status s)
{
    switch (s) {
    case Status::UpToDate: return "up to date";
    case Status::WithFailures: return "failures";
    case Status::NeverChecked: return "never checked";
    case Status::InProgress: return "files pending";
    }
    return "";
}

// How a cell may wrap (see kStyle): a number never, a date and time at its blank, a status
// at its blanks, any other text (a value from a damaged list) anywhere.
enum class Cell { Text, Number, Date, Status };

// The caller passes text that is already escaped. The classes n, d and s select kStyle's wrapping
// and alignment rules for numbers, dates and statuses.
void appendCell(QString &out, const QString &escapedText, Cell kind = Cell::Text)
{
    switch (kind) {
    case Cell::Text: out += QLatin1String("<td>"); break;
    case Cell::Number: out += QLatin1String("<td class=\"n\">"); break;
    case Cell::Date: out += QLatin1String("<td class=\"d\">"); break;
    case Cell::Status: out += QLatin1String("<td class=\"s\">"); break;
    }
    out += escapedText;
    out += QLatin1String("</td>");
}

// Goes by type alone: digits stored as text are shown as a text cell.
bool isInteger(const QVariant &v)
{
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
}

// A date cell when the value reads as a stored date and time, a text cell otherwise.
void appendDateCell(QString &out, const QVariant &v)
{
    // A server's QDateTime counts as a date. Other values count only when dbDateFromText accepts
    // their text; the parsed value itself is not used.
    bool ok = false;
    if (v.typeId() == QMetaType::QDateTime)
        ok = true;
    else if (v.isValid() && !v.isNull())
        dbDateFromText(v.toString(), &ok);
    appendCell(out, valueText(v), ok ? Cell::Date : Cell::Text);
}

// The heading's id is the target of the summary table's links. With no rows, a short paragraph
// replaces the table.
void appendCustomerTable(QString &out, const Kind &k, const std::vector<CustomerRow> &rows)
{
    out += QStringLiteral("<h2 id=\"%1\">").arg(k.id);
    appendEscaped(out, k.title);
    out += QStringLiteral(" (%1 customers)</h2>").arg(rows.size());
    if (rows.empty()) {
        out += QLatin1String("<p>No lists of this kind have been collected.</p>");
        return;
    }
    out += QStringLiteral("<table id=\"%1-customers\" class=\"customers\"><thead><tr>").arg(k.id);
    for (const char *h : {"Program no.", "Check start", "Check end", "Download start", "Download end",
                          "Line speed (bytes/s)", "Files", "Complete", "Copied", "Failed", "Pending", "Unknown",
                          "Status"})
        out += QLatin1String("<th>") + QLatin1String(h) + QLatin1String("</th>");
    out += QLatin1String("</tr></thead><tbody>");
    for (const CustomerRow &r : rows) {
        const Status s = statusOf(r);
        out += QStringLiteral("<tr class=\"%1\">").arg(QLatin1String(statusClass(s)));
        // Right-aligned number cell only when the value is an integer type; anything else a
        // damaged table holds is shown as text.
        appendCell(out, programNumberText(r.number), isInteger(r.number) ? Cell::Number : Cell::Text);
        appendDateCell(out, r.checkStart);
        appendDateCell(out, r.checkEnd);
        appendDateCell(out, r.downloadStart);
        appendDateCell(out, r.downloadEnd);
        appendCell(out, valueText(r.speed), isInteger(r.speed) ? Cell::Number : Cell::Text);
        appendCell(out, QString::number(r.files), Cell::Number);
        appendCell(out, QString::number(r.complete), Cell::Number);
        appendCell(out, QString::number(r.copied), Cell::Number);
        appendCell(out, QString::number(r.failed), Cell::Number);
        appendCell(out, QString::number(r.pending), Cell::Number);
        appendCell(out, QString::number(r.unknown()), Cell::Number);
        appendCell(out, QLatin1String(statusText(s)), Cell::Status);
        out += QLatin1String("</tr>\n");
    }
    out += QLatin1String("</tbody></table>");
}

// Sums each state's file count over all customers and tallies every customer into exactly one
// status, so the four status counts add up to customers.
StatusReportKindCounts countsOf(const std::vector<CustomerRow> &rows)
{
    StatusReportKindCounts c;
    c.customers = static_cast<qint64>(rows.size());
    for (const CustomerRow &r : rows) {
        c.files += r.files;
        c.complete += r.complete;
        c.copied += r.copied;
        c.failed += r.failed;
        c.pending += r.pending;
        c.unknown += r.unknown();
        switch (statusOf(r)) {
        case Status::UpToDate: ++c.upToDate; break;
        case Status::WithFailures: ++c.withFailures; break;
        case Status::NeverChecked: ++c.neverChecked; break;
        case Status::InProgress: ++c.inProgress; break;
        }
    }
    return c;
}

// The customer table has thirteen columns and must fit a window 1280 px wide: headings,
// dates and statuses wrap at blanks (a date above its time), a text from a damaged list
// anywhere; only numbers stay on one line.
const char *kStyle =
    "body{font-family:sans-serif;font-size:14px;margin:1em;color:#222}"
    "h1{font-size:20px}h2{font-size:17px;margin-top:1.5em}"
    "table{border-collapse:collapse;max-width:100%}"
    "th,td{border:1px solid #ccc;padding:2px 6px;white-space:normal}td{overflow-wrap:anywhere}"
    "td.n,td.d,td.s{overflow-wrap:normal}"
    "th{background:#eee;position:sticky;top:0}td.n{text-align:right;white-space:nowrap}"
    "tr.failures td{background:#fbdada}tr.unchecked td{background:#eee;color:#666}"
    "tr.pending td{background:#fff6d6}"
    ".charts{display:flex;flex-wrap:wrap;gap:1em}figure{margin:0}"
    "dt{font-weight:bold}dd{margin:0 0 .4em 1.5em}";

}  // namespace

// Both kinds are read and counted before any markup is made, so a query error throws before the
// file is touched.
StatusReportCounts WriteStatusReport(Database &infoDb, const QString &htmlPath, const QDateTime &writtenAt)
{
    // This order gives the summary's column order and the order of the charts and tables.
    const Kind kinds[] = {
        {QStringLiteral("qv"), QStringLiteral("QV lists"), QStringLiteral("T000_QV"), QStringLiteral("T001_QV"),
         &StatusReportCounts::qv},
        {QStringLiteral("dload"), QStringLiteral("dload lists"), QStringLiteral("T000_dload"),
         QStringLiteral("T001_dload"), &StatusReportCounts::dload},
    };
    std::vector<CustomerRow> rows[2];
    StatusReportCounts counts;
    for (int i = 0; i < 2; ++i) {
        rows[i] = readCustomers(infoDb, kinds[i]);
        // Stores the totals into counts.qv or counts.dload through the Kind's member pointer.
        counts.*(kinds[i].counts) = countsOf(rows[i]);
    }

    QString out;
    // Only a capacity hint: about 400 characters per customer on top of a fixed 4096.
    out.reserve(4096 + static_cast<qsizetype>(rows[0].size() + rows[1].size()) * 400);
    out += QLatin1String("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
                         "<meta charset=\"utf-8\"/><title>Customers' download status</title><style>");
    out += QLatin1String(kStyle);
    out += QLatin1String("</style></head><body><h1>Customers' download status</h1><p class=\"source\">From ");
    appendEscaped(out, infoDb.path());
    out += QLatin1String(", written ");
    appendEscaped(out, dbDateText(writtenAt));
    out += QLatin1String(".</p>\n<h2 id=\"summary\">Summary</h2><table id=\"summary-table\"><thead><tr><th></th>");
    for (const Kind &k : kinds)
        out += QStringLiteral("<th><a href=\"#%1\">%2</a></th>").arg(k.id, escaped(k.title));
    out += QLatin1String("</tr></thead><tbody>");
    using Field = qint64 StatusReportKindCounts::*;
    // Each row title paired with the StatusReportKindCounts member it shows.
    const std::pair<const char *, Field> summaryRows[] = {
        {"Customers", &StatusReportKindCounts::customers},
        {"Up to date", &StatusReportKindCounts::upToDate},
        {"With failures", &StatusReportKindCounts::withFailures},
        {"Never checked", &StatusReportKindCounts::neverChecked},
        {"With files pending", &StatusReportKindCounts::inProgress},
        {"Files listed", &StatusReportKindCounts::files},
        {"Files complete", &StatusReportKindCounts::complete},
        {"Files copied", &StatusReportKindCounts::copied},
        {"Files failed", &StatusReportKindCounts::failed},
        {"Files pending", &StatusReportKindCounts::pending},
        {"Files in an unknown state", &StatusReportKindCounts::unknown},
    };
    for (const auto &[title, field] : summaryRows) {
        out += QLatin1String("<tr><th>") + QLatin1String(title) + QLatin1String("</th>");
        for (const Kind &k : kinds)
            appendCell(out, QString::number((counts.*(k.counts)).*field), Cell::Number);
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</tbody></table>\n<div class=\"charts\">");
    for (int i = 0; i < 2; ++i) {
        // New buckets for each kind, so counts from the QV pass do not carry into the dload
        // charts.
        QList<Bucket> speeds = speedBuckets();
        QList<Bucket> completion = completionBuckets();
        for (const CustomerRow &r : rows[i]) {
            // Each customer lands in exactly one bucket of each chart, so every chart's bars add
            // up to that kind's customer count.
            ++speeds[speedBucket(r.speed)].count;
            ++completion[completionBucket(r)].count;
        }
        appendBarChart(out, kinds[i].id + QStringLiteral("-speed"),
                       kinds[i].title + QStringLiteral(": customers by line speed"), speeds);
        appendBarChart(out, kinds[i].id + QStringLiteral("-completion"),
                       kinds[i].title + QStringLiteral(": customers by files done"), completion);
    }
    // The legend names the events in Japanese: a UTF-8 text, appended as such.
    out += QStringLiteral(
        "</div>\n<h2 id=\"legend\">Legend</h2><dl>"
        "<dt>Check start, check end, download start, download end, line speed</dt>"
        "<dd>The latest events the customer's list recorded (チェック開始, チェック終了, ダウンロード開始, "
        "ダウンロード終了; the line speed is the 速度 event, in bytes per second; 10000000 means the check "
        "measured nothing).</dd>"
        "<dt>Complete</dt><dd>State I000 0 with I001 other than 2 (the check found the local copy complete "
        "and unchanged), or I000 2 (the customer holds a newer copy than the list): nothing to fetch.</dd>"
        "<dt>Copied</dt><dd>I000 0 and I001 2: the download run brought the file in, over FTP or from a LAN "
        "folder, and found it complete.</dd>"
        "<dt>Failed</dt><dd>I000 1 or 3 and I001 1: the download run broke off and left a partial file. A "
        "download that failed before anything arrived is recorded as pending.</dd>"
        "<dt>Pending</dt><dd>I000 1 or 3 with I001 other than 1: waiting for the download run.</dd>"
        "<dt>Unknown</dt><dd>Any other I000 value.</dd>"
        "<dt>Status of a customer</dt><dd>failures: at least one failed file; otherwise never checked: no "
        "check start or end recorded; otherwise up to date: nothing pending or unknown; otherwise files "
        "pending. Each customer counts once in the summary.</dd></dl>\n");
    // Customer tables come last, after the legend, in the same order as the summary columns.
    for (int i = 0; i < 2; ++i)
        appendCustomerTable(out, kinds[i], rows[i]);
    out += QLatin1String("\n</body></html>\n");

    // The report names every customer and what was installed where: its owner's alone
    // (0600), also when it replaces a file others could read.
    QSaveFile file(htmlPath);
    // QSaveFile writes to a temporary file and replaces htmlPath only on commit. Any failed step
    // throws with the path and the error text, and the uncommitted temporary file is discarded, so
    // an existing report stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(out.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(htmlPath, file.errorString()).toStdString());
    // The same totals the summary table shows, one set per kind.
    return counts;
}

}  // namespace qvn
