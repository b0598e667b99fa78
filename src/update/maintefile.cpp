/*
 * Reads redirection tables from a maintenance profile file, applies the first matching entry to
 * the current site, and writes such tables back as profile text. Sections are numbered from 1
 * under a base name and read until one has no From Url. Entries hold scrambled connection texts,
 * so reading and writing go through Unscramble and Scramble with the same two keys.
 */
#include "update/maintefile.h"

#include "base/text.h"
#include "common/unscramble.h"
#include "platform/profile.h"

namespace qvn {

QList<Redirection> ReadRedirections(const QString &mainteFile, const QString &sectionBase)
{
    QList<Redirection> table;
    // Numbering must be contiguous: if section 3 has no From Url, reading stops there, and
    // sections 4 onwards are ignored even when present.
    for (int n = 1;; ++n) {
        const QString section = sectionBase + QString::number(n);
        Redirection r;
        r.fromUrl = GetPrivateProfileString(section, QStringLiteral("From Url"), QString(), mainteFile);
        if (r.fromUrl.isEmpty())
            break;
        r.fromPath = GetPrivateProfileString(section, QStringLiteral("From Path"), QString(), mainteFile);
        // These key names, with three spaces after "To", must match the ones MainteText writes.
        r.toUrl = GetPrivateProfileString(section, QStringLiteral("To   Url"), QString(), mainteFile);
        r.toPath = GetPrivateProfileString(section, QStringLiteral("To   Path"), QString(), mainteFile);
        table.append(r);
    }
    return table;
}

int ApplyRedirection(const QList<Redirection> &table, quint8 keyA, quint8 keyB, CurrentSite &site)
{
    for (int i = 0; i < table.size(); ++i) {
        const Redirection &r = table[i];
        // Unscramble gives the empty text for malformed input; a non-empty scrambled
        // text that comes back empty is such an entry and must not redirect anybody.
        const QString from = Unscramble(keyA, keyB, r.fromUrl);
        if (from.isEmpty())
            continue;
        const QString to = Unscramble(keyA, keyB, r.toUrl);
        // An empty toUrl is let through, and the site then takes whatever ParseConnectionText
        // gives for the empty text.
        if (to.isEmpty() && !r.toUrl.isEmpty())
            continue;
        const SiteLogin f = ParseConnectionText(from);
        // User, host, password and download path must all match exactly; the first matching entry
        // in table order wins.
        if (f.user != site.user || f.host != site.host || f.password != site.password
            || r.fromPath != site.dload)
            continue;
        const SiteLogin t = ParseConnectionText(to);
        site = {t.host, t.user, t.password, r.toPath};
        // Returns the 1-based entry number, so 0 can mean that no entry matched.
        return i + 1;
    }
    return 0;
}

MainteWriteError::MainteWriteError(int line, const QString &message)
    : std::runtime_error((line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message).toStdString()),
      m_line(line), m_message(message)
{
}

QString MainteText(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB)
{
    QString out;
    int n[2] = {0, 0};
    // List entries are written first and data entries second, each numbered from 1 in its own
    // counter. Entries list, data, list become list sections 1 and 2 and data section 1.
    for (bool data : {false, true}) {
        for (const auto &e : entries) {
            if (e.data != data)
                continue;
            const QString from = Scramble(keyA, keyB, e.fromConnection);
            const QString to = Scramble(keyA, keyB, e.toConnection);
            // The round trip is checked before writing, so a text Scramble cannot represent raises
            // an error instead of producing an entry that reads back differently.
            if (Unscramble(keyA, keyB, from) != e.fromConnection || Unscramble(keyA, keyB, to) != e.toConnection)
                throw MainteWriteError(e.line, QStringLiteral("a connection text cannot be scrambled"));
            // The reader takes at most 1023 characters of a value; a longer one would be
            // cut and then never match.
            for (const QString &v : {from, e.fromPath, to, e.toPath}) {
                if (v.size() > kProfileValueMax)
                    throw MainteWriteError(e.line, QStringLiteral("a value is longer than %1 characters once written")
                                                       .arg(kProfileValueMax));
            }
            const QString section = QString::fromLatin1(data ? kDataSetting : kListSetting) + QString::number(++n[data]);
            out += u'[' + section + QStringLiteral("]\r\n");
            out += QStringLiteral("From Url=") + from + kCrLf;
            out += QStringLiteral("From Path=") + e.fromPath + kCrLf;
            out += QStringLiteral("To   Url=") + to + kCrLf;
            out += QStringLiteral("To   Path=") + e.toPath + kCrLf;
        }
    }
    return out;
}

}  // namespace qvn
