/*
 * Parses INI text into an ordered list of sections, each holding its key and value pairs in file
 * order, and answers lookups from that list. Duplicate sections and keys are kept rather than
 * merged, so a lookup takes the first match. GetPrivateProfileString reads the file through the
 * code page decoder. On any read or decode failure it falls back to the default, cut to the same
 * length limit.
 */
#include "platform/os/profile.h"

#include "platform/os/codepage.h"

#include <QFile>

namespace qvn {

ProfileText ProfileText::parse(const QString &text)
{
    ProfileText result;
    Section *current = nullptr;
    // Splitting on LF alone leaves a CR at the end of each line, which trimmed() then removes, so
    // CR LF files parse the same.
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView raw : lines) {
        QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const auto close = line.indexOf(u']');
            // A "[" line with no "]" is skipped. Lines before the first section, and lines without
            // "=", are dropped too.
            if (close < 0)
                continue;
            result.m_sections.append(Section{line.mid(1, close - 1).trimmed().toString(), {}});
            current = &result.m_sections.last();
            continue;
        }
        if (!current)
            continue;
        const auto eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        QString value = line.mid(eq + 1).trimmed().toString();
        // Only a matching pair is stripped: "a" gives a, while a single lone quote character
        // stays.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        current->entries.append(Entry{line.left(eq).trimmed().toString(), value.left(kProfileValueMax)});
    }
    return result;
}

std::optional<QString> ProfileText::value(const QString &section, const QString &key) const
{
    for (const Section &s : m_sections) {
        if (s.name.compare(section.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry &e : s.entries) {
            if (e.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
                return e.value;
        }
        return std::nullopt;  // only the first section of that name is searched
    }
    return std::nullopt;
}

QString ProfileText::value(const QString &section, const QString &key, const QString &defaultValue) const
{
    return value(section, key).value_or(defaultValue.left(kProfileValueMax));
}

QString GetPrivateProfileString(const QString &section, const QString &key,
                                const QString &defaultValue, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return defaultValue.left(kProfileValueMax);
    const auto text = decodeAnsi(f.readAll());
    if (!text)
        return defaultValue.left(kProfileValueMax);
    return ProfileText::parse(*text).value(section, key, defaultValue);
}

}  // namespace qvn
