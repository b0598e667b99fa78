/*
 * Converts between text and its scrambled form of four-hex-digit groups, one group for each byte
 * of the text's UTF-16LE encoding. Scramble adds key A to odd bytes and subtracts it from even
 * ones, then applies XOR with key B; Unscramble undoes this in reverse order. KeyByteFromText
 * turns the hexadecimal key text into key B.
 */
#include "common/unscramble.h"

#include <QByteArray>

namespace qvn {
namespace {

// Returns -1 for a non-hex character, which makes Unscramble give the empty text.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

QString Unscramble(quint8 keyA, quint8 keyB, const QString &scrambled)
{
    if (scrambled.size() % 4 != 0)
        return QString();
    QByteArray bytes;
    bytes.reserve(scrambled.size() / 4);
    // n counts groups from 1, and its parity chooses whether key A is subtracted or added.
    for (qsizetype pos = 0, n = 1; pos < scrambled.size(); pos += 4, ++n) {
        int group = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(scrambled[pos + i]);
            if (d < 0)
                return QString();
            group = group * 16 + d;
        }
        // For example, with keyA 1 and keyB 2, "FFFD" is read as -3, XOR 2 gives -1, and in the
        // even group adding 1 gives 0.
        int value = static_cast<qint16>(static_cast<quint16>(group));  // sign-extending read
        value ^= keyB;
        value = (n % 2 == 1) ? value - keyA : value + keyA;
        if (value < 0 || value > 255)
            return QString();
        bytes.append(static_cast<char>(value));
    }
    if (bytes.size() % 2 != 0)
        bytes.append('\0');  // a lone last byte becomes the low byte of a last character
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
    return text;
}

QString Scramble(quint8 keyA, quint8 keyB, const QString &plain)
{
    QString out;
    // Each character becomes two bytes, and each byte becomes four digits.
    out.reserve(plain.size() * 8);
    int n = 1;
    for (QChar c : plain) {
        const quint16 u = c.unicode();
        for (int b : {u & 0xFF, u >> 8}) {
            // For example, with keyA 1 and keyB 2, the character "A" (0x41) gives 0x42 XOR 2 =
            // 0x40, written "0040", and its high byte 0 gives -1 XOR 2 = -3, written "FFFD".
            int value = (n % 2 == 1) ? b + keyA : b - keyA;
            value ^= keyB;
            out += QStringLiteral("%1").arg(static_cast<quint16>(value), 4, 16, QLatin1Char('0')).toUpper();
            ++n;
        }
    }
    return out;
}

quint8 KeyByteFromText(const QString &keyByteText, bool *ok)
{
    bool good = false;
    const uint v = keyByteText.trimmed().toUInt(&good, 16);
    // A value above 255 is refused rather than cut down to a byte.
    good = good && v <= 255 && !keyByteText.trimmed().isEmpty();
    if (ok)
        *ok = good;
    return good ? static_cast<quint8>(v) : 0;
}

}  // namespace qvn
