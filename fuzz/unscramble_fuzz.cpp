// libFuzzer target for the connection-text unscrambler. The first two bytes are the
// keys, the rest is read both as a scrambled text and as plain UTF-16 text.
// Invariants: scrambling is undone exactly, and whatever unscrambles comes back the
// same after scrambling it again.
#include "common/unscramble.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint8 keyA = data[0], keyB = data[1];
    const char *rest = reinterpret_cast<const char *>(data) + 2;
    const qsizetype n = qsizetype(size - 2);

    const QString scrambled = QString::fromLatin1(rest, n);
    const QString plain = Unscramble(keyA, keyB, scrambled);
    if (!plain.isEmpty())
        check(Unscramble(keyA, keyB, Scramble(keyA, keyB, plain)) == plain);

    QString units(n / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = QChar(char16_t(quint8(rest[2 * i]) | (quint8(rest[2 * i + 1]) << 8)));
    const QString again = Scramble(keyA, keyB, units);
    check(again.size() == units.size() * 8);
    check(Unscramble(keyA, keyB, again) == units);
    return 0;
}
