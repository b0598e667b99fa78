// The signed delivery manifest's text: one exact form read and written, everything else
// refused as a whole; versions compared number by number; expiry times only in their one
// UTC form; entries found by site path with or without its leading '/'.
#include "lists/manifest.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <QtTest>

using namespace qvn;

namespace {

// Lowercase hex of the SHA-256 digest, 64 characters, the form that file lines carry.
QByteArray hexOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// The four header lines in their one accepted order, each ended by a bare "\n".
const QByteArray kHeader = "qvn-manifest 1\nprogram 000123\nversion 12.0.3\nexpires 2027-01-31T00:00:00Z\n";
const QByteArray kHexA = hexOf("list");
const QByteArray kHexB = hexOf("itest");
// A good manifest of two files; the malformed cases are this text with one change.
const QByteArray kGood = kHeader + "file " + kHexA + " 4 www/dload/000123.mdb\n" + "file " + kHexB + " 5 www/itest.txt\n";

// Builds "file <hex> <size> <path>\n", by default with kHexA, so a malformed row changes only the
// size or the path.
QByteArray fileLine(const QByteArray &size, const QByteArray &path, const QByteArray &hex = kHexA)
{
    return "file " + hex + ' ' + size + ' ' + path + '\n';
}

}  // namespace

class TestManifest : public QObject
{
    Q_OBJECT
private slots:
    // "000123" must come back as the number 123, and expires as a UTC time. The entry's sha256
    // holds the raw 32-byte digest, not hex. Writing the parsed manifest must reproduce kGood byte
    // for byte.
    void goodTextReads()
    {
        QString error;
        const auto m = ParseManifest(kGood, &error);
        QVERIFY2(m, qPrintable(error));
        QCOMPARE(m->program, 123);
        QCOMPARE(m->version, QStringLiteral("12.0.3"));
        QCOMPARE(m->expires, QDateTime(QDate(2027, 1, 31), QTime(0, 0), QTimeZone::utc()));
        QCOMPARE(m->entries.size(), size_t(2));
        const ManifestEntry *e = m->find(QStringLiteral("www/itest.txt"));
        QVERIFY(e);
        QCOMPARE(e->size, qint64(5));
        QCOMPARE(e->sha256, QCryptographicHash::hash("itest", QCryptographicHash::Sha256));
        QCOMPARE(ManifestText(*m), kGood);
        // No file at all is a manifest too (an update that delivers nothing).
        QVERIFY(ParseManifest(kHeader, &error));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        // Copies kGood and replaces every occurrence of from, leaving kGood itself unchanged.
        auto sub = [](const char *from, const char *to) { return QByteArray(kGood).replace(from, to); };
        const QByteArray fileB = "file " + kHexB + " 5 www/itest.txt\n";
        // The base for single-file cases, so that only the one added file line is judged.
        const QByteArray headerOnly = kHeader;

        // Each reason is a part the error text must contain. The first line must be exactly
        // "qvn-manifest 1\n", so a CRLF or a leading BOM is refused as a wrong format.
        QTest::addRow("format-2") << sub("qvn-manifest 1", "qvn-manifest 2") << "format 1";
        QTest::addRow("header-crlf") << sub("qvn-manifest 1\n", "qvn-manifest 1\r\n") << "format 1";
        QTest::addRow("bom") << "\xEF\xBB\xBF" + kGood << "format 1";
        QTest::addRow("header-incomplete") << QByteArray("qvn-manifest 1\nprogram 000123\nversion 1\n") << "incomplete";
        // Empty text is reported for its missing line end, not as a wrong format.
        QTest::addRow("empty") << QByteArray() << "line end";
        // program takes exactly six ASCII digits after a single blank. Swapped lines fail at
        // program because version stands where program is expected.
        QTest::addRow("program-5-digits") << sub("program 000123", "program 00123") << "program";
        QTest::addRow("program-7-digits") << sub("program 000123", "program 0000123") << "program";
        QTest::addRow("program-letter") << sub("program 000123", "program 00012a") << "program";
        QTest::addRow("program-two-blanks") << sub("program 000123", "program  000123") << "program";
        QTest::addRow("program-line-missing") << sub("program 000123\n", "") << "program";
        QTest::addRow("lines-swapped") << sub("program 000123\nversion 12.0.3", "version 12.0.3\nprogram 000123")
                                       << "program";
        QTest::addRow("version-empty") << sub("version 12.0.3", "version ") << "version";
        QTest::addRow("version-double-dot") << sub("version 12.0.3", "version 12..3") << "version";
        QTest::addRow("version-letter") << sub("version 12.0.3", "version v12") << "version";
        QTest::addRow("version-blank-after") << sub("version 12.0.3", "version 12.0.3 ") << "version";
        QTest::addRow("expires-feb-30") << sub("2027-01-31T00", "2027-02-30T00") << "expires";
        QTest::addRow("expires-no-z") << sub("00:00:00Z", "00:00:00") << "expires";
        QTest::addRow("expires-offset") << sub("00:00:00Z", "00:00:00+09:00") << "expires";
        QTest::addRow("expires-blank-for-t") << sub("2027-01-31T", "2027-01-31 ") << "expires";
        // After the header only lines beginning with a lowercase "file " are accepted; a blank
        // line at the end counts as an unknown line.
        QTest::addRow("unknown-line") << kHeader + "comment hello\n" + fileB << "not a file line";
        QTest::addRow("second-header-line") << kGood + "program 000123\n" << "not a file line";
        QTest::addRow("blank-line-at-end") << kGood + "\n" << "not a file line";
        QTest::addRow("file-keyword-upper") << kHeader + "FILE " + kHexA + " 4 a\n" << "not a file line";
        // "www/dload/…" sorts before "www/itest.txt", so putting itest first is refused. A
        // repeated path is refused the same way, which makes the order strictly increasing.
        QTest::addRow("unsorted") << headerOnly + fileB + fileLine("4", "www/dload/000123.mdb") << "not sorted";
        QTest::addRow("repeated") << kGood + fileB << "not sorted";
        // The digest must be 64 lowercase hex digits.
        QTest::addRow("hex-upper-case") << headerOnly + fileLine("4", "a", kHexA.toUpper()) << "digest";
        QTest::addRow("hex-63-digits") << headerOnly + fileLine("4", "a", kHexA.left(63)) << "digest";
        QTest::addRow("hex-not-hex") << headerOnly + fileLine("4", "a", "g" + kHexA.mid(1)) << "digest";
        // The size is plain decimal, with no sign and no leading zero. Nineteen digits are refused
        // even though this value fits in a qint64.
        QTest::addRow("size-leading-zero") << headerOnly + fileLine("04", "a") << "size";
        QTest::addRow("size-minus") << headerOnly + fileLine("-4", "a") << "size";
        QTest::addRow("size-plus") << headerOnly + fileLine("+4", "a") << "size";
        QTest::addRow("size-empty") << headerOnly + fileLine("", "a") << "size";
        QTest::addRow("size-19-digits") << headerOnly + fileLine("1234567890123456789", "a") << "size";
        // A missing path field is "incomplete". An empty path after the blank is a path error
        // instead.
        QTest::addRow("no-path") << headerOnly + "file " + kHexA + " 4\n" << "incomplete";
        // A path must be relative and slash-separated, with no empty, "." or ".." segment and no
        // trailing slash. Backslashes, tab, CR, DEL and bytes that are not UTF-8 are refused.
        QTest::addRow("path-empty") << headerOnly + fileLine("4", "") << "path";
        QTest::addRow("path-dot-dot") << headerOnly + fileLine("4", "www/../etc/passwd") << "path";
        QTest::addRow("path-dot-dot-alone") << headerOnly + fileLine("4", "..") << "path";
        QTest::addRow("path-dot") << headerOnly + fileLine("4", "www/./a") << "path";
        QTest::addRow("path-double-slash") << headerOnly + fileLine("4", "www//a") << "path";
        QTest::addRow("path-leading-slash") << headerOnly + fileLine("4", "/www/a") << "path";
        QTest::addRow("path-trailing-slash") << headerOnly + fileLine("4", "www/a/") << "path";
        QTest::addRow("path-backslash") << headerOnly + fileLine("4", "www\\dload\\a") << "path";
        QTest::addRow("path-tab") << headerOnly + fileLine("4", "www/a\tb") << "path";
        QTest::addRow("path-cr") << headerOnly + fileLine("4", "www/a\r") << "path";
        QTest::addRow("path-del") << headerOnly + fileLine("4", "www/a\x7f") << "path";
        QTest::addRow("path-not-utf8") << headerOnly + fileLine("4", "www/\xff\xfe") << "path";
        // The last line must also end with "\n".
        QTest::addRow("no-final-line-end") << kGood.chopped(1) << "line end";
    }
    void malformed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!ParseManifest(text, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // What the writer makes the reader takes back unchanged: paths beyond ASCII, an empty
    // file, a size beyond 32 bits, paths whose order is that of their UTF-16 code units.
    void roundTrip()
    {
        // The entries are inserted out of path order. The test covers a path beyond ASCII, a file
        // of size 0 with the digest of empty content, a size of 5 << 30, a capital letter and a
        // blank inside a path, and a character outside the BMP.
        Manifest m;
        m.program = 999999;
        m.version = QStringLiteral("20261213.1");
        m.expires = QDateTime(QDate(2030, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
        const auto entry = [](const QByteArray &content, qint64 size) {
            return ManifestEntry{size, QCryptographicHash::hash(content, QCryptographicHash::Sha256)};
        };
        m.entries.emplace(QStringLiteral("www/files/データ/価格表.dat"), entry("a", 1));
        m.entries.emplace(QStringLiteral("www/files/empty"), entry("", 0));
        m.entries.emplace(QStringLiteral("www/files/big.iso"), entry("b", 5LL << 30));
        m.entries.emplace(QStringLiteral("www/files/Z"), entry("c", 3));
        m.entries.emplace(QStringLiteral("www/files/a b.txt"), entry("d", 7));
        m.entries.emplace(QStringLiteral("www/files/\U0001F600.txt"), entry("e", 9));
        const QByteArray text = ManifestText(m);
        QString error;
        const auto back = ParseManifest(text, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->program, m.program);
        QCOMPARE(back->version, m.version);
        QCOMPARE(back->expires, m.expires);
        // The entry containers are compared with ==, so a mismatch fails without printing values.
        QVERIFY(back->entries == m.entries);
        // Writing what was read must give back the same bytes, order included.
        QCOMPARE(ManifestText(*back), text);
        // 5LL << 30 is 5368709120 and must appear in full decimal in the text.
        QVERIFY(text.contains("\nfile " + QCryptographicHash::hash("b", QCryptographicHash::Sha256).toHex()
                              + " 5368709120 www/files/big.iso\n"));
    }

    // One or two leading slashes are dropped before the lookup. Case, backslashes and folder
    // prefixes are not normalised, and an empty path finds nothing.
    void find_data()
    {
        QTest::addColumn<QString>("sitePath");
        QTest::addColumn<bool>("found");
        QTest::addRow("relative") << "www/dload/000123.mdb" << true;
        QTest::addRow("leading-slash") << "/www/dload/000123.mdb" << true;
        QTest::addRow("two-leading-slashes") << "//www/dload/000123.mdb" << true;
        QTest::addRow("other-case") << "www/dload/000123.MDB" << false;
        QTest::addRow("folder") << "www/dload" << false;
        QTest::addRow("backslashes") << "www\\dload\\000123.mdb" << false;
        QTest::addRow("empty") << "" << false;
    }
    void find()
    {
        QFETCH(QString, sitePath);
        QFETCH(bool, found);
        // A null error pointer is accepted when the text is good.
        const auto m = ParseManifest(kGood, nullptr);
        QVERIFY(m);
        const ManifestEntry *e = m->find(sitePath);
        QCOMPARE(e != nullptr, found);
        // Every found row names www/dload/000123.mdb, whose size in kGood is 4.
        if (e)
            QCOMPARE(e->size, qint64(4));
    }

    // A valid version has 1 to 8 dot-separated parts, each of 1 to 9 ASCII digits. "999999999"
    // passes, "1234567890" fails, and a full-width digit fails.
    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("one-number") << "7" << true;
        QTest::addRow("three") << "12.0.3" << true;
        QTest::addRow("date-like") << "20261213.1" << true;
        QTest::addRow("eight-parts") << "1.2.3.4.5.6.7.8" << true;
        QTest::addRow("nine-digits") << "999999999" << true;
        QTest::addRow("nine-parts") << "1.2.3.4.5.6.7.8.9" << false;
        QTest::addRow("ten-digits") << "1234567890" << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("trailing-dot") << "1." << false;
        QTest::addRow("leading-dot") << ".1" << false;
        QTest::addRow("double-dot") << "1..2" << false;
        QTest::addRow("minus") << "1.-2" << false;
        QTest::addRow("blank") << " 1" << false;
        QTest::addRow("letter") << "1a" << false;
        QTest::addRow("full-width-digit") << "１" << false;
    }
    void versions()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsManifestVersion(text), valid);
    }

    // Versions compare numerically part by part, with missing parts counting as zero. "1.10" beats
    // "1.9" because 10 > 9, "1.2" equals "1.2.0", and "1.02" equals "1.2".
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::addRow("1.10>1.9") << "1.10" << "1.9" << 1;
        QTest::addRow("1.2==1.2.0") << "1.2" << "1.2.0" << 0;
        QTest::addRow("1.2.0.0==1.2") << "1.2.0.0" << "1.2" << 0;
        QTest::addRow("2>1.99.99") << "2" << "1.99.99" << 1;
        QTest::addRow("0.9<0.10") << "0.9" << "0.10" << -1;
        QTest::addRow("1.2<1.2.1") << "1.2" << "1.2.1" << -1;
        QTest::addRow("leading-zero-same-number") << "1.02" << "1.2" << 0;
        QTest::addRow("nine-digit-parts") << "999999999.1" << "999999998.999999999" << 1;
        QTest::addRow("same") << "12.0.3" << "12.0.3" << 0;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1. Swapping the
        // arguments must flip it.
        const auto sgn = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sgn(CompareManifestVersions(a, b)), sign);
        QCOMPARE(sgn(CompareManifestVersions(b, a)), -sign);
    }

    // Only YYYY-MM-DDTHH:MM:SSZ with a real calendar date is accepted. 2028-02-29 passes and
    // 2027-02-29 fails. "+00:00" is refused though it is the same instant, and so is a fractional
    // second.
    void times_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");  // invalid: refused
        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
        };
        QTest::addRow("plain") << "2027-01-31T00:00:00Z" << utc(2027, 1, 31, 0, 0, 0);
        QTest::addRow("leap-day") << "2028-02-29T23:59:59Z" << utc(2028, 2, 29, 23, 59, 59);
        QTest::addRow("feb-29-no-leap") << "2027-02-29T00:00:00Z" << QDateTime();
        QTest::addRow("feb-30") << "2027-02-30T00:00:00Z" << QDateTime();
        QTest::addRow("apr-31") << "2027-04-31T00:00:00Z" << QDateTime();
        QTest::addRow("month-13") << "2027-13-01T00:00:00Z" << QDateTime();
        QTest::addRow("hour-24") << "2027-01-31T24:00:00Z" << QDateTime();
        QTest::addRow("second-60") << "2027-01-31T23:59:60Z" << QDateTime();
        QTest::addRow("no-z") << "2027-01-31T00:00:00" << QDateTime();
        QTest::addRow("lower-z") << "2027-01-31T00:00:00z" << QDateTime();
        QTest::addRow("offset") << "2027-01-31T00:00:00+09:00" << QDateTime();
        QTest::addRow("offset-zero") << "2027-01-31T00:00:00+00:00" << QDateTime();
        QTest::addRow("fraction") << "2027-01-31T00:00:00.5Z" << QDateTime();
        QTest::addRow("single-digit-month") << "2027-1-31T00:00:00Z" << QDateTime();
        QTest::addRow("blank-for-t") << "2027-01-31 00:00:00Z" << QDateTime();
        QTest::addRow("lower-t") << "2027-01-31t00:00:00Z" << QDateTime();
        QTest::addRow("leading-blank") << " 2027-01-31T00:00:00Z" << QDateTime();
        QTest::addRow("empty") << "" << QDateTime();
    }
    void times()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto t = ParseManifestTime(text);
        // Every accepted time has a zero UTC offset, and writing it again gives the input text
        // exactly.
        QCOMPARE(t.has_value(), expected.isValid());
        if (t) {
            QCOMPARE(*t, expected);
            QCOMPARE(t->offsetFromUtc(), 0);
            QCOMPARE(ManifestTimeText(*t), text);
        }
    }

    void names()
    {
        // The program number is zero-padded to six digits, then ".manifest" is added.
        QCOMPARE(ManifestFileName(123), QStringLiteral("000123.manifest"));
        QCOMPARE(ManifestFileName(999999), QStringLiteral("999999.manifest"));
        // A time in another zone is written as the same instant in UTC.
        QCOMPARE(ManifestTimeText(QDateTime(QDate(2027, 1, 31), QTime(9, 0), QTimeZone(9 * 3600))),
                 QStringLiteral("2027-01-31T00:00:00Z"));
    }
};

QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
