// libFuzzer target for the code-page conversions used for qv.ini, mainte.txt and the
// logs. The first byte picks the code page, the rest is decoded and also encoded as
// UTF-8 text. Invariants: what decodes and encodes again decodes to the same text, and
// the lenient encoding of any text is always valid in the code page.
#include "platform/os/codepage.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const pages[] = {"CP932", "EUC-JP", "UTF-8", "CP1252"};
    setAnsiCodePage(QString::fromLatin1(pages[data[0] % 4]));
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    if (const auto text = decodeAnsi(bytes)) {
        if (const auto encoded = encodeAnsi(*text))
            check(decodeAnsi(*encoded) == text);
    }
    const QString any = QString::fromUtf8(bytes);
    const QByteArray lossy = encodeAnsiLossy(any);
    check(decodeAnsi(lossy).has_value());
    return 0;
}
