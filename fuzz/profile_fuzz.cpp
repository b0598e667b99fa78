// libFuzzer target for the INI-format reader (mainte.txt, the test files, the settings
// store). The bytes are read as the ANSI code page and, failing that, as UTF-8, as the
// two callers do. Invariants: no value longer than the 1023-character buffer, and every
// first entry of every first section can be found again by its names.
#include "platform/os/codepage.h"
#include "platform/os/profile.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = decodeAnsi(bytes).value_or(QString::fromUtf8(bytes));
    const ProfileText profile = ProfileText::parse(text);
    const auto &sections = profile.sections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const auto &s = sections[i];
        check(s.name == s.name.trimmed());
        bool first = true;
        for (qsizetype k = 0; k < i && first; ++k)
            first = !sameName(sections[k].name, s.name);
        for (qsizetype j = 0; j < s.entries.size(); ++j) {
            const auto &e = s.entries[j];
            check(e.value.size() <= kProfileValueMax);
            check(e.key == e.key.trimmed());
            bool firstKey = first;
            for (qsizetype k = 0; k < j && firstKey; ++k)
                firstKey = !sameName(s.entries[k].key, e.key);
            if (firstKey)
                check(profile.value(s.name, e.key) == e.value);
        }
    }
    // A lookup with names taken from the input itself must not fail either.
    const qsizetype cut = text.size() / 2;
    check(profile.value(text.left(cut), text.mid(cut), QString(2000, u'd')).size() <= kProfileValueMax);
    return 0;
}
