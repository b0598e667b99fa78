/*
 * Tests Unscramble on hand-made inputs, Scramble and Unscramble in round trips, and
 * KeyByteFromText. The rows show that scrambled text is hex in groups of four digits, with two
 * groups per character. keyA shifts the groups and keyB is XORed into them. Any malformed group,
 * or any decoded value outside 0 to 255, makes the whole result empty instead of partial text.
 */
#include "common/unscramble.h"

#include <QTest>

using namespace qvn;

class TstUnscramble : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data()
    {
        QTest::addColumn<int>("keyA");
        QTest::addColumn<int>("keyB");
        QTest::addColumn<QString>("scrambled");
        QTest::addColumn<QString>("expected");
        QTest::addRow("empty") << 0 << 0 << "" << "";
        QTest::addRow("plain-keys-zero") << 0 << 0 << "00410000" << "A";
        QTest::addRow("lower-case-hex") << 0 << 0 << "006a0000" << "j";
        // FFF7 is read as -9: odd group 0x41 - 9, even group -9 + 9 = 0.
        QTest::addRow("sign-extended-group") << 9 << 0 << "004AFFF7" << "A";
        // 0xBE XOR 0xFF is 0x41, which is 'A', and 0xFF XOR 0xFF is 0 for the second group.
        QTest::addRow("xor-key-b") << 0 << 0xFF << (QStringLiteral("00BE") + QStringLiteral("00FF")) << "A";
        // A group that is incomplete, not hex, or holds a blank empties the whole result.
        QTest::addRow("six-digits") << 0 << 0 << "004100" << "";
        QTest::addRow("odd-length") << 0 << 0 << "0041000" << "";
        QTest::addRow("non-hex") << 0 << 0 << "00G10000" << "";
        QTest::addRow("blank-inside") << 0 << 0 << "0041 000" << "";
        // 0x0100 is 256 and FFFF is -1; neither fits a byte, so the result is empty.
        QTest::addRow("decodes-to-256") << 0 << 0 << "01000000" << "";
        QTest::addRow("decodes-to-minus-1") << 0 << 0 << "FFFF0000" << "";
        // 0x05 less the key 0x10 falls below zero, so the result is empty.
        QTest::addRow("below-zero-after-key-a") << 0x10 << 0 << "00050000" << "";
        // A single trailing group decodes as if its partner were zero: "0041" alone gives 'A'.
        QTest::addRow("lone-last-byte") << 0 << 0 << "0041" << "A";
    }
    void decodes()
    {
        QFETCH(int, keyA);
        QFETCH(int, keyB);
        QFETCH(QString, scrambled);
        QFETCH(QString, expected);
        QCOMPARE(Unscramble(quint8(keyA), quint8(keyB), scrambled), expected);
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("keyA");
        QTest::addColumn<int>("keyB");
        QTest::addColumn<QString>("plain");
        QTest::addRow("connection") << 0x5A << 0x3C << "URL=ftp.example.test;UserName=u;Password=p;";
        QTest::addRow("japanese") << 0xFF << 0xFF << "URL=サーバー;UserName=ﾕｰｻﾞｰ;Password=パス;";
        QTest::addRow("zero-keys") << 0 << 0 << "a";
        // 0x00FF and 0xFF00 put 0xFF in each byte position of a character, under the highest keyA.
        QTest::addRow("high-keys") << 0xFF << 0x00 << QString(QChar(0x00FF)) + QChar(0xFF00);
    }
    void roundTrip()
    {
        QFETCH(int, keyA);
        QFETCH(int, keyB);
        QFETCH(QString, plain);
        const QString s = Scramble(quint8(keyA), quint8(keyB), plain);
        // Each character takes eight hex digits, two groups of four.
        QCOMPARE(s.size(), plain.size() * 8);
        QCOMPARE(Unscramble(quint8(keyA), quint8(keyB), s), plain);
    }

    void wrongKeyDoesNotGiveThePlainText()
    {
        const QString plain = QStringLiteral("URL=host;UserName=u;Password=p;");
        const QString s = Scramble(0x5A, 0x3C, plain);
        // keyB differs from the scrambling key in one bit, and the result must differ from the
        // plain text.
        QVERIFY(Unscramble(0x5A, 0x3D, s) != plain);
    }

    void keyByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::addRow("two-digits") << "3C" << true << 0x3C;
        QTest::addRow("lower") << "ff" << true << 0xFF;
        QTest::addRow("one-digit") << "7" << true << 7;
        // Every failing row expects the value 0.
        QTest::addRow("empty") << "" << false << 0;
        QTest::addRow("not-hex") << "ZZ" << false << 0;
        // 0x100 is 256, one past a byte.
        QTest::addRow("too-big") << "100" << false << 0;
    }
    void keyByte()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        // Starts as the opposite of the expected flag, so the test proves KeyByteFromText sets the
        // flag in both directions.
        bool good = !ok;
        QCOMPARE(int(KeyByteFromText(text, &good)), value);
        QCOMPARE(good, ok);
    }
};

QTEST_GUILESS_MAIN(TstUnscramble)
#include "tst_unscramble.moc"
