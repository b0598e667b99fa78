// Reading mainte.txt once per run: both redirection tables from one pass over the file,
// with the profile reader's rules, a size bound, and no slow-down with many sections.
#include "platform/os/profile.h"
#include "support/files.h"
#include "lists/maintefile.h"
#include "window/logbox.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::writeFile;

namespace {

// A table as the profile reader gives it key by key: the reference for ReadMainteFile.
QList<Redirection> tableKeyByKey(const QString &path, const char *base)
{
    QList<Redirection> table;
    // Reads base1, base2 and so on, and stops at the first section whose From Url is empty. A gap
    // such as 1 then 3 ends the table after 1, and a section without From Url ends it too. The key
    // names must match the file, three blanks included.
    for (int n = 1;; ++n) {
        const QString section = QString::fromLatin1(base) + QString::number(n);
        // An empty default, so a missing key reads as an empty string.
        auto read = [&](const char *key) { return GetPrivateProfileString(section, QString::fromLatin1(key), {}, path); };
        const Redirection r{read("From Url"), read("From Path"), read("To   Url"), read("To   Path")};
        if (r.fromUrl.isEmpty())
            return table;
        table.append(r);
    }
}

// Each entry becomes one '|'-joined string, so a failed QCOMPARE prints whole tables readably.
QStringList shown(const QList<Redirection> &table)
{
    QStringList out;
    for (const auto &r : table)
        out << QStringList{r.fromUrl, r.fromPath, r.toUrl, r.toPath}.join(u'|');
    return out;
}

// Builds one CRLF-ended section. For example, section("List Setting", 1, "A") gives [List
// Setting1] with From Url=A, From Path=www/dload/, To   Url=TA and To   Path=dl/.
QByteArray section(const char *base, int n, const QByteArray &from, const QByteArray &path = "www/dload/")
{
    return "[" + QByteArray(base) + QByteArray::number(n) + "]\r\nFrom Url=" + from + "\r\nFrom Path=" + path
        + "\r\nTo   Url=T" + from + "\r\nTo   Path=dl/\r\n";
}

}  // namespace

class TestMainteFile : public QObject
{
    Q_OBJECT

private slots:
    // Files that lean on the reader's rules give the same tables as reading key by key.
    void sameTablesAsKeyByKey_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("listEntries");
        // The expected list counts follow the reference reader. With a duplicate [List Setting1],
        // the first copy counts, giving A then B. A first copy without From Url gives 0 entries
        // even though a later copy has one.
        QTest::addRow("interleaved-tables")
            << section("List Setting", 1, "A") + section("Data Setting", 1, "D") + section("List Setting", 2, "B") << 2;
        QTest::addRow("first-of-duplicate-sections-counts")
            << section("List Setting", 1, "A") + section("List Setting", 1, "Z") + section("List Setting", 2, "B") << 2;
        QTest::addRow("duplicate-section-without-From-Url-first")
            << QByteArray("[List Setting1]\r\nFrom Path=x\r\n") + section("List Setting", 1, "A") << 0;
        QTest::addRow("section-names-in-other-case")
            << QByteArray("[list setting1]\r\nFrom Url=A\r\n[LIST SETTING2]\r\nfrom url=B\r\n") << 2;
        QTest::addRow("blanks-around-names-and-values")
            << QByteArray("[ List Setting1 ]\r\n  From Url =  A  \r\n From Path= p \r\nTo   Url=\"q\"\r\n") << 1;
        // "01" does not name section 1, so only B from [List Setting1] counts.
        QTest::addRow("leading-zero-is-another-section")
            << QByteArray("[List Setting01]\r\nFrom Url=A\r\n[List Setting1]\r\nFrom Url=B\r\n") << 1;
        QTest::addRow("first-of-duplicate-keys")
            << QByteArray("[List Setting1]\r\nFrom Url=A\r\nFrom Url=B\r\nFrom Path=1\r\nfrom path=2\r\n") << 1;
        // The 3000-character URL is cut to 1023 characters by both readers.
        QTest::addRow("value-cut-at-1023") << section("List Setting", 1, QByteArray(3000, 'u')) << 1;
        // Section 3 is never reached after the gap, and Data Setting2 without a Data Setting1
        // leaves the data table empty.
        QTest::addRow("gap-ends-the-table")
            << section("List Setting", 1, "A") + section("List Setting", 3, "C") + section("Data Setting", 2, "D")
            << 1;
        QTest::addRow("signs-and-letters-after-the-base")
            << QByteArray("[List Setting+1]\r\nFrom Url=A\r\n[List Setting1x]\r\nFrom Url=B\r\n") << 0;
    }
    void sameTablesAsKeyByKey()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, listEntries);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mainte.txt"));
        QVERIFY(writeFile(path, content));
        // One call to ReadMainteFile yields both tables. Each must equal the key-by-key reference,
        // and ReadRedirections must give the same data table.
        const MainteTables tables = ReadMainteFile(path);
        QCOMPARE(shown(tables.list), shown(tableKeyByKey(path, kListSetting)));
        QCOMPARE(shown(tables.data), shown(tableKeyByKey(path, kDataSetting)));
        QCOMPARE(tables.list.size(), listEntries);
        QVERIFY(tables.problem.isEmpty());
        QCOMPARE(shown(ReadRedirections(path, QString::fromLatin1(kDataSetting))), shown(tables.data));
    }

    // A file over the bound is not read: empty tables, as for a file that cannot be read,
    // and a log line naming it. A file at the bound is read.
    void sizeBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::addRow("at-the-bound") << kMainteFileMaxBytes << true;
        QTest::addRow("one-byte-over") << kMainteFileMaxBytes + 1 << false;
        QTest::addRow("far-over") << 4 * kMainteFileMaxBytes << false;
    }
    void sizeBound()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mainte.txt"));
        // Grows the content to exactly the wanted size. 100-byte comment lines are added while
        // they fit, then ';' fills the rest. With 250 bytes of sections and a size of 1000, seven
        // lines bring it to 950, then 50 ';' follow.
        QByteArray content = section("List Setting", 1, "A") + section("Data Setting", 1, "D");
        const QByteArray line = ";" + QByteArray(98, '-') + "\n";
        while (content.size() + line.size() <= size)
            content += line;
        content += QByteArray(size - content.size(), ';');
        QVERIFY(writeFile(path, content));
        QCOMPARE(QFileInfo(path).size(), size);

        // The LogBox gets nothing when the file is read. Over the bound it gets the problem text
        // followed by CRLF.
        LogBox log;
        const MainteTables tables = ReadMainteFile(path, &log);
        QCOMPARE(tables.list.size(), read ? 1 : 0);
        QCOMPARE(tables.data.size(), read ? 1 : 0);
        // ReadRedirections keeps the same bound as ReadMainteFile.
        QCOMPARE(ReadRedirections(path, QString::fromLatin1(kListSetting)).size(), read ? 1 : 0);
        QCOMPARE(tables.problem.isEmpty(), read);
        QCOMPARE(log.txtLog(), read ? QString() : tables.problem + QStringLiteral("\r\n"));
        if (!read)
            QVERIFY2(tables.problem.contains(path), qPrintable(tables.problem));
    }

    // Thousands of sections are read in one pass (reading key by key took seconds).
    void manySections()
    {
        // 2000 sections per table; the timer covers both ReadMainteFile and ReadRedirections.
        constexpr int kSections = 2000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mainte.txt"));
        QByteArray content;
        for (const char *base : {"List Setting", "Data Setting"}) {
            for (int n = 1; n <= kSections; ++n)
                content += section(base, n, "URL" + QByteArray::number(n), "p" + QByteArray::number(n) + "/");
        }
        QVERIFY(writeFile(path, content));
        QElapsedTimer timer;
        timer.start();
        const MainteTables tables = ReadMainteFile(path);
        const QList<Redirection> data = ReadRedirections(path, QString::fromLatin1(kDataSetting));
        const qint64 ms = timer.elapsed();
        qInfo("%d sections per table read in %lld ms", kSections, ms);
        QCOMPARE(tables.list.size(), kSections);
        QCOMPARE(data.size(), kSections);
        // The values follow the section helper: the last list section has path "p2000/", and the
        // first data section's To Url is "T" plus "URL1".
        QCOMPARE(tables.list.last().fromPath, QStringLiteral("p2000/"));
        QCOMPARE(data.first().toUrl, QStringLiteral("TURL1"));
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    }
};

QTEST_GUILESS_MAIN(TestMainteFile)
#include "tst_maintefile.moc"
