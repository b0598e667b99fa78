// Table tests of the control connection's reply reader and of the passive-mode and
// SIZE reply parsers, bad input included.
#include "platform/net/ftpreply.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace qvn::ftp;
using Result = ReplyReader::Result;
using Fault = ReplyReader::Fault;

// QtTest runs each private slot as a test function; each slot whose name ends in _data fills the
// row table that the slot of the same name reads with QFETCH, once per row.
class TstFtpReply : public QObject
{
    Q_OBJECT
private slots:
    void reader_data();
    void reader();
    void readerSplitAtEveryByte();
    void readerBounds_data();
    void readerBounds();
    void readerStaysFailed();
    void readerRandomInput();
    void pasv_data();
    void pasv();
    void epsv_data();
    void epsv();
    void size_data();
    void size();
    void forbiddenChars_data();
    void forbiddenChars();
};

// Feeds the input in chunks of the given size and collects "code|raw" for each reply.
static QStringList readAll(const QByteArray &input, int chunk, Fault *fault)
{
    // A fresh reader for each call, so no buffered bytes or fault carry over between chunk sizes
    // or between rows.
    ReplyReader r;
    QStringList out;
    // The last piece may be shorter because mid clips at the end: 11 bytes in chunks of 3 are fed
    // as 3, 3, 3 and 2 bytes.
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        r.feed(input.mid(at, chunk));
        Reply reply;
        Result res;
        // Drain every complete reply after each feed, since one piece can finish several replies
        // and another can finish none.
        while ((res = r.next(reply)) == Result::Ready)
            out << QString::number(reply.code) + u'|' + QString::fromUtf8(reply.raw);
        // After a failure the reader yields nothing more, so the loop stops and the fault is read
        // below.
        if (res == Result::Failed)
            break;
    }
    *fault = r.fault();
    return out;
}

void TstFtpReply::reader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("fault");
    const int none = int(Fault::None), bad = int(Fault::BadCode);

    // Expected entries are the code, a bar, then the raw bytes with their line endings kept.
    QTest::addRow("single") << QByteArray("220 ready\r\n") << QStringList{"220|220 ready\r\n"} << none;
    // A bare LF also ends a line.
    QTest::addRow("lf-only") << QByteArray("230 in\n") << QStringList{"230|230 in\n"} << none;
    QTest::addRow("bare-code") << QByteArray("200\r\n") << QStringList{"200|200\r\n"} << none;
    QTest::addRow("two-in-one-read") << QByteArray("331 pw\r\n230 ok\r\n")
                                     << QStringList{"331|331 pw\r\n", "230|230 ok\r\n"} << none;
    // With no line end yet, the reader waits: no reply and no fault.
    QTest::addRow("incomplete-line-waits") << QByteArray("220 rea") << QStringList{} << none;
    QTest::addRow("multi-line") << QByteArray("220-Welcome\r\n220-second\r\n220 end\r\n")
                                << QStringList{"220|220-Welcome\r\n220-second\r\n220 end\r\n"} << none;
    // RFC 959 4.2: inner lines may start with digits; only "220 " ends the reply.
    QTest::addRow("multi-line-inner-codes")
        << QByteArray("220-Hello\r\n230 not the end\r\n220-still\r\n  220 indented\r\n220 done\r\n")
        << QStringList{"220|220-Hello\r\n230 not the end\r\n220-still\r\n  220 indented\r\n220 done\r\n"} << none;
    QTest::addRow("multi-line-then-single")
        << QByteArray("211-Features\n EPSV\n211 End\n200 ok\n")
        << QStringList{"211|211-Features\n EPSV\n211 End\n", "200|200 ok\n"} << none;
    // A bare code with no text after it can also close a multi-line reply.
    QTest::addRow("multi-line-bare-end") << QByteArray("250-a\r\n250\r\n") << QStringList{"250|250-a\r\n250\r\n"} << none;
    // The rows below reject input that has no leading code, a code starting with 0 or 6, fewer
    // than three digits, a code glued to text, or an empty line.
    QTest::addRow("garbage") << QByteArray("hello world\r\n") << QStringList{} << bad;
    QTest::addRow("code-600") << QByteArray("600 what\r\n") << QStringList{} << bad;
    QTest::addRow("code-0xx") << QByteArray("099 what\r\n") << QStringList{} << bad;
    QTest::addRow("short-code") << QByteArray("22 x\r\n") << QStringList{} << bad;
    QTest::addRow("code-glued") << QByteArray("220x\r\n") << QStringList{} << bad;
    QTest::addRow("empty-line") << QByteArray("\r\n") << QStringList{} << bad;
    // The reply before the bad line is still delivered, but everything after it is dropped,
    // including the valid third line.
    QTest::addRow("good-then-garbage") << QByteArray("200 ok\r\n!!\r\n200 ok\r\n") << QStringList{"200|200 ok\r\n"} << bad;
}

void TstFtpReply::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, replies);
    QFETCH(int, fault);
    // The same input read whole and in small pieces gives the same replies.
    for (int chunk : {int(input.size()) + 1, 3, 1}) {
        Fault f;
        QCOMPARE(readAll(input, chunk, &f), replies);
        QCOMPARE(int(f), fault);
    }
}

void TstFtpReply::readerSplitAtEveryByte()
{
    const QByteArray input("120 wait\r\n220-a\r\n220 b\r\n331 pw\n");
    const QStringList expected{"120|120 wait\r\n", "220|220-a\r\n220 b\r\n", "331|331 pw\n"};
    // The cut runs from 0 to the full size inclusive, so both an empty first feed and an empty
    // second feed are covered, along with every split between CR and LF.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        ReplyReader r;
        QStringList got;
        Reply reply;
        r.feed(input.left(cut));
        // Draining after the first part checks that replies already complete come out before the
        // rest arrives.
        while (r.next(reply) == Result::Ready)
            got << QString::number(reply.code) + u'|' + QString::fromUtf8(reply.raw);
        r.feed(input.mid(cut));
        while (r.next(reply) == Result::Ready)
            got << QString::number(reply.code) + u'|' + QString::fromUtf8(reply.raw);
        QCOMPARE(got, expected);
    }
}

void TstFtpReply::readerBounds_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("fault");
    // One byte over the bound; with the "220 " prefix the line is kMaxLine + 5 bytes.
    const QByteArray longText(ReplyReader::kMaxLine + 1, 'x');
    // The fault is expected even without a line end, so a line that never ends still trips the
    // bound.
    QTest::addRow("line-without-end") << "220 " + longText << int(Fault::LineTooLong);
    QTest::addRow("long-line-with-end") << "220 " + longText + "\r\n" << int(Fault::LineTooLong);
    // 4 << 20 is 4194304 bytes of 'y', fed in the chunk sizes below.
    QTest::addRow("megabyte-line") << "220 " + QByteArray(4 << 20, 'y') << int(Fault::LineTooLong);
    // Many short continuation lines add up past the reply bound.
    QByteArray many = "220-start\r\n";
    // Short continuation lines are added until the whole exceeds kMaxReply, so the expected fault
    // is ReplyTooLong, not LineTooLong.
    while (many.size() <= ReplyReader::kMaxReply)
        many += "220-continuation line\r\n";
    QTest::addRow("endless-multi-line") << many << int(Fault::ReplyTooLong);
    // A closing line after the overflow does not rescue the reply: the bound trips before the end
    // is reached.
    QTest::addRow("endless-multi-line-then-end") << many + "220 end\r\n" << int(Fault::ReplyTooLong);
}

void TstFtpReply::readerBounds()
{
    QFETCH(QByteArray, input);
    QFETCH(int, fault);
    // With 65536-byte chunks most rows arrive in a few feeds; with 4096 the buffer grows toward
    // the bound over many feeds.
    for (int chunk : {65536, 4096}) {
        Fault f;
        // No reply may come out before the fault, not even part of one.
        QVERIFY(readAll(input, chunk, &f).isEmpty());
        QCOMPARE(int(f), fault);
    }
    // A line exactly at the bound is still accepted.
    ReplyReader r;
    // Four bytes of "200 " plus kMaxLine - 4 bytes of text give a line of exactly kMaxLine bytes
    // before its CRLF.
    r.feed("200 " + QByteArray(ReplyReader::kMaxLine - 4, 'z') + "\r\n");
    Reply reply;
    QCOMPARE(r.next(reply), Result::Ready);
}

void TstFtpReply::readerStaysFailed()
{
    ReplyReader r;
    r.feed("garbage\r\n");
    Reply reply;
    QCOMPARE(r.next(reply), Result::Failed);
    // Once failed, the reader keeps returning Failed even for a valid reply.
    r.feed("200 ok\r\n");
    QCOMPARE(r.next(reply), Result::Failed);
    // Only reset makes the reader usable again.
    r.reset();
    r.feed("200 ok\r\n");
    QCOMPARE(r.next(reply), Result::Ready);
    QCOMPARE(reply.code, 200);
}

// Random bytes, blanks and digits: the reader must neither crash nor hand out a reply
// that does not start with a valid code, and must stop at its bounds.
void TstFtpReply::readerRandomInput()
{
    auto *rng = QRandomGenerator::global();
    // Digits, blanks, dashes and line ends dominate, so plausible codes and multi-line replies
    // occur often; sizeof - 1 below leaves out the literal's closing NUL.
    const char alphabet[] = "0123456789 -\r\n2200-abc";
    for (int round = 0; round < 300; ++round) {
        ReplyReader r;
        qsizetype fed = 0;
        for (int piece = 0; piece < 50; ++piece) {
            // Pieces of 1 to 399 bytes, since the upper end of bounded is exclusive.
            QByteArray bytes(int(rng->bounded(1, 400)), Qt::Uninitialized);
            for (auto &c : bytes)
                c = rng->bounded(4) == 0 ? char(rng->bounded(256)) : alphabet[rng->bounded(int(sizeof alphabet - 1))];
            r.feed(bytes);
            fed += bytes.size();
            Reply reply;
            Result res;
            while ((res = r.next(reply)) == Result::Ready) {
                // Every reply handed out must start with a valid code, end with a line feed and
                // stay within the reply bound.
                QVERIFY(isReplyCode(reply.raw));
                QVERIFY(reply.raw.endsWith('\n'));
                QVERIFY(reply.raw.size() <= ReplyReader::kMaxReply);
            }
            if (res == Result::Failed)
                break;
        }
        // Checks that each round really fed bytes.
        QVERIFY(fed > 0);
    }
}

void TstFtpReply::pasv_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("port");  // -1: rejected
    // The port is the last two numbers as high * 256 + low: 4 * 256 + 1 = 1025.
    QTest::addRow("usual") << QByteArray("227 Entering Passive Mode (127,0,0,1,4,1).\r\n") << 1025;
    // Only the port is returned, whatever the host numbers are: 195 * 256 + 80 = 50000.
    QTest::addRow("foreign-host-port-only") << QByteArray("227 Entering Passive Mode (10,9,8,7,195,80)\r\n") << 50000;
    // Numbers are found without parentheses too: 0 * 256 + 21 = 21.
    QTest::addRow("no-parentheses") << QByteArray("227 =192,168,1,2,0,21\r\n") << 21;
    // Blanks after the commas are skipped: 1 * 256 + 2 = 258.
    QTest::addRow("blanks-after-commas") << QByteArray("227 ok (127, 0, 0, 1, 1, 2)\r\n") << 258;
    QTest::addRow("max-port") << QByteArray("227 (1,2,3,4,255,255)\r\n") << 65535;
    // Port 0 is rejected, as is a number above 255 in any of the six places.
    QTest::addRow("port-zero") << QByteArray("227 (127,0,0,1,0,0)\r\n") << -1;
    QTest::addRow("octet-256") << QByteArray("227 (127,0,0,1,256,1)\r\n") << -1;
    QTest::addRow("host-octet-999") << QByteArray("227 (999,0,0,1,4,1)\r\n") << -1;
    QTest::addRow("five-numbers") << QByteArray("227 (127,0,0,1,4)\r\n") << -1;
    // Seven digits are rejected even though the value is only 4.
    QTest::addRow("long-digits") << QByteArray("227 (127,0,0,1,0000004,1)\r\n") << -1;
    QTest::addRow("no-numbers") << QByteArray("227 Entering Passive Mode\r\n") << -1;
    QTest::addRow("empty") << QByteArray() << -1;
    QTest::addRow("negative") << QByteArray("227 (127,0,0,1,-4,1)\r\n") << -1;
}

void TstFtpReply::pasv()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, port);
    // A rejected reply tests false and is compared as -1 against the table.
    const auto got = parsePasvPort(reply);
    QCOMPARE(got ? int(*got) : -1, port);
}

void TstFtpReply::epsv_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("port");
    // The port sits between the third and fourth of four delimiters inside parentheses.
    QTest::addRow("usual") << QByteArray("229 Entering Extended Passive Mode (|||6446|)\r\n") << 6446;
    // Any delimiter character works as long as all four match.
    QTest::addRow("other-delimiter") << QByteArray("229 ok (!!!2121!)\r\n") << 2121;
    QTest::addRow("max") << QByteArray("229 (|||65535|)\r\n") << 65535;
    // 65536 is one past the largest port.
    QTest::addRow("too-big") << QByteArray("229 (|||65536|)\r\n") << -1;
    QTest::addRow("zero") << QByteArray("229 (|||0|)\r\n") << -1;
    // Six digits are rejected even though the value is 21.
    QTest::addRow("six-digits") << QByteArray("229 (|||000021|)\r\n") << -1;
    QTest::addRow("mixed-delimiters") << QByteArray("229 (||!21|)\r\n") << -1;
    // Filled fields between the delimiters are not accepted.
    QTest::addRow("with-address") << QByteArray("229 (|1|10.0.0.1|21|)\r\n") << -1;
    QTest::addRow("no-close") << QByteArray("229 (|||21|\r\n") << -1;
    // A digit cannot serve as the delimiter.
    QTest::addRow("digit-delimiter") << QByteArray("229 (1112111)\r\n") << -1;
    QTest::addRow("no-paren") << QByteArray("229 |||21|\r\n") << -1;
    QTest::addRow("truncated") << QByteArray("229 (||") << -1;
}

void TstFtpReply::epsv()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, port);
    const auto got = parseEpsvPort(reply);
    QCOMPARE(got ? int(*got) : -1, port);
}

void TstFtpReply::size_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("size");
    // A size is read only from a 213 reply whose code is followed by a blank and then digits.
    QTest::addRow("usual") << QByteArray("213 1234\r\n") << qint64(1234);
    QTest::addRow("zero") << QByteArray("213 0\r\n") << qint64(0);
    // 5000000000 does not fit in 32 bits, so the value must be read as 64-bit.
    QTest::addRow("big") << QByteArray("213 5000000000\r\n") << qint64(5000000000);
    // Reading stops at the first non-digit after the number.
    QTest::addRow("trailing-text") << QByteArray("213 77 bytes\r\n") << qint64(77);
    QTest::addRow("no-digit") << QByteArray("213 abc\r\n") << qint64(-1);
    QTest::addRow("other-code") << QByteArray("550 1234\r\n") << qint64(-1);
    QTest::addRow("no-blank") << QByteArray("2131234\r\n") << qint64(-1);
    QTest::addRow("multi-line-form") << QByteArray("213-1234\r\n") << qint64(-1);
    // A value too large for qint64 is rejected rather than wrapped.
    QTest::addRow("overflow") << QByteArray("213 99999999999999999999999\r\n") << qint64(-1);
    QTest::addRow("empty") << QByteArray() << qint64(-1);
}

void TstFtpReply::size()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, size);
    const auto got = parseSizeReply(reply);
    QCOMPARE(got ? *got : qint64(-1), size);
}

void TstFtpReply::forbiddenChars_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("forbidden");
    // Plain and non-ASCII path text passes; the rows below check CR, LF and NUL.
    QTest::addRow("plain") << QStringLiteral("data/file.mdb") << false;
    QTest::addRow("japanese") << QStringLiteral("データ/ファイル.txt") << false;
    QTest::addRow("cr") << QStringLiteral("a\rDELE b") << true;
    QTest::addRow("lf") << QStringLiteral("a\nDELE b") << true;
    // The NUL sits in the middle of the string, with text on both sides.
    QTest::addRow("nul") << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b") << true;
}

void TstFtpReply::forbiddenChars()
{
    QFETCH(QString, text);
    QFETCH(bool, forbidden);
    QCOMPARE(hasForbiddenControlChar(text), forbidden);
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object, which none of these
// tests use.
QTEST_APPLESS_MAIN(TstFtpReply)
#include "tst_ftpreply.moc"
