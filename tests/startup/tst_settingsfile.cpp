/*
 * Unit tests of the qv.ini parsing, run without starting a process. SplitSettingsItems turns raw
 * text into items. ApplySettingsItems stores the known keys from those items in a
 * SettingsFileValues, reports each unknown key through a callback, and returns false with an error
 * text when a value is bad. ParseRunMode reads a run-mode text into a qint16. The apply tests feed
 * either the split's output or hand-made item lists into ApplySettingsItems.
 */
#include "startup/settingsfile.h"

#include <QTest>

using namespace qvn;

class TstSettingsFile : public QObject
{
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::addRow("crlf-lines") << "a=1\r\nb=2\r\n" << QStringList{"a=1", "b=2"};
        // Lines end at CRLF, LF or a lone CR, and commas split items within a line.
        QTest::addRow("lf-and-cr") << "a=1\nb=2\rc=3" << QStringList{"a=1", "b=2", "c=3"};
        QTest::addRow("commas") << "x=1,y=2" << QStringList{"x=1", "y=2"};
        QTest::addRow("leading-blanks") << "   a=1, \tb=2" << QStringList{"a=1", "b=2"};
        // A quoted item keeps its commas; the quotes themselves are dropped.
        QTest::addRow("quoted") << "\"a=1,2\",b=3" << QStringList{"a=1,2", "b=3"};
        // Text after a closing quote, up to the next comma, is dropped.
        QTest::addRow("quoted-then-junk") << "\"a=1\" junk,b" << QStringList{"a=1", "b"};
        // A quote that is never closed runs to the end of the text, commas included.
        QTest::addRow("unterminated-quote") << "\"a=1,b" << QStringList{"a=1,b"};
        // Empty lines give no item, and empty text gives an empty list.
        QTest::addRow("empty-lines") << "\r\n\r\na=1\r\n" << QStringList{"a=1"};
        QTest::addRow("empty") << "" << QStringList{};
    }
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(SplitSettingsItems(text), items);
    }

    void apply()
    {
        SettingsFileValues v;
        QStringList warned;
        QString error;
        const QStringList items = SplitSettingsItems(QStringLiteral(
            "プログラム=7\r\nレジストリ=A=B\r\n暗号１=3C\r\nx=1,y=2\r\nno-equals\r\nプログラム=123\r\nﾌﾟﾛｸﾞﾗﾑ=9\r\n"));
        // Unknown keys do not make the apply fail, and an item without "=" gives neither a warning
        // nor an error.
        QVERIFY(ApplySettingsItems(items, v, [&](const QString &k) { warned << k; }, &error));
        QCOMPARE(v.programNo, 123);  // the later value wins
        QCOMPARE(v.programNoText, QStringLiteral("123"));
        QCOMPARE(v.regPrefix, QStringLiteral("A=B"));  // split at the first "="
        QCOMPARE(v.keyByteText, QStringLiteral("3C"));
        // Keys compare exactly: the half-width spelling is another key.
        QCOMPARE(warned, (QStringList{"x", "y", "ﾌﾟﾛｸﾞﾗﾑ"}));
        QCOMPARE(UnknownSettingsKeyMessage(QStringLiteral("x")),
                 QStringLiteral("予期しない select 文です。[qvdmodu] 3 (main) ftx0 = x"));
    }

    void programNumberMustBeWhole_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::addRow("plain") << "000123" << true;
        QTest::addRow("negative") << "-5" << true;
        QTest::addRow("blanks") << " 42 " << true;
        QTest::addRow("letters") << "12a" << false;
        QTest::addRow("fraction") << "1.5" << false;
        QTest::addRow("empty") << "" << false;
        // 2147483648 is one past the largest 32-bit int, so the number must fit in an int.
        QTest::addRow("too-big") << "2147483648" << false;
    }
    void programNumberMustBeWhole()
    {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        SettingsFileValues v;
        QString error;
        QCOMPARE(ApplySettingsItems({QStringLiteral("プログラム=") + value}, v, [](const QString &) {}, &error), ok);
        // An error text is set exactly when the apply fails.
        QCOMPARE(error.isEmpty(), ok);
    }

    // The prefix names the settings file: a value that would put it into another folder
    // is refused with a message; dots inside a name are fine.
    void registryPrefix_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::addRow("empty") << "" << true;
        QTest::addRow("plain") << "T" << true;
        QTest::addRow("dots-inside") << "a..b" << true;
        QTest::addRow("parent-path") << "../../sys/qvn" << false;
        QTest::addRow("slash") << "a/b" << false;
        QTest::addRow("backslash") << "a\\b" << false;
        QTest::addRow("parent") << ".." << false;
    }
    void registryPrefix()
    {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        SettingsFileValues v;
        QString error;
        QCOMPARE(ApplySettingsItems({QStringLiteral("レジストリ=") + value}, v, [](const QString &) {}, &error), ok);
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            QCOMPARE(error, QStringLiteral("qv.ini の レジストリ に \\ / .. は使えません: ") + value);
    }

    void runMode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("mode");
        QTest::addRow("one") << "1" << true << 1;
        QTest::addRow("blanks") << "  2  " << true << 2;
        QTest::addRow("negative") << "-13" << true << -13;
        QTest::addRow("plus") << "+5" << true << 5;
        // Halves round to even: 12.5 gives 12, 13.5 gives 14, and -0.5 gives 0.
        QTest::addRow("half-to-even-down") << "12.5" << true << 12;
        QTest::addRow("half-to-even-up") << "13.5" << true << 14;
        QTest::addRow("above-half") << "12.51" << true << 13;
        QTest::addRow("below-half") << "12.4999999999999999999" << true << 12;
        QTest::addRow("negative-half") << "-0.5" << true << 0;
        QTest::addRow("leading-dot") << ".6" << true << 1;
        // The range is that of qint16, -32768 to 32767, and it is checked after rounding: 32767.5
        // rounds to 32768 and fails.
        QTest::addRow("max") << "32767" << true << 32767;
        QTest::addRow("min") << "-32768" << true << -32768;
        QTest::addRow("rounds-over-max") << "32767.5" << false << 0;
        QTest::addRow("over-max") << "32768" << false << 0;
        QTest::addRow("letters") << "abc" << false << 0;
        QTest::addRow("two-numbers") << "1 2" << false << 0;
        QTest::addRow("sign-only") << "-" << false << 0;
        // A sign or a dot with no digit fails, while ".6" alone parses to 1.
        QTest::addRow("dot-only") << "." << false << 0;
        QTest::addRow("hex") << "0x10" << false << 0;
        QTest::addRow("huge") << "99999999999999999999999" << false << 0;
    }
    void runMode()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, mode);
        // m starts at 77 and is read only on success, so what a failed parse leaves in it is not
        // tested.
        qint16 m = 77;
        QCOMPARE(ParseRunMode(text, &m), ok);
        if (ok)
            QCOMPARE(int(m), mode);
    }
};

QTEST_GUILESS_MAIN(TstSettingsFile)
#include "tst_settingsfile.moc"
