// libFuzzer target for the qv.ini reader: the item splitter and the key rules. The bytes
// are decoded from CP932 as at start-up. Invariants: no empty item; without quotes no
// item with a leading blank or a separator; a prefix that is accepted names no other
// folder; a refusal says why.
#include "common/localtarget.h"
#include "platform/os/codepage.h"
#include "startup/settingsfile.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto text = decodeAnsi(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!text)
        return 0;
    const QStringList items = SplitSettingsItems(*text);
    // Without quotes, an item never starts with a blank nor holds a separator.
    const bool quotes = text->contains(u'"');
    for (const QString &item : items) {
        check(!item.isEmpty());
        if (!quotes) {
            check(!item.startsWith(u' ') && !item.startsWith(u'\t'));
            check(!item.contains(u',') && !item.contains(u'\r') && !item.contains(u'\n'));
        }
    }
    SettingsFileValues values;
    QString error;
    qsizetype warned = 0;
    const bool ok = ApplySettingsItems(items, values, [&](const QString &) { ++warned; }, &error);
    check(warned <= items.size());
    if (ok)
        check(values.regPrefix.isEmpty() || IsPlainFileName(values.regPrefix));
    else
        check(!error.isEmpty());
    return 0;
}
