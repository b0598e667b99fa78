/*
 * Reads and writes a line-based manifest. The text has four header lines (format, six-digit
 * program number, dotted version, UTC expiry time), then one "file <sha256 hex> <size> <path>"
 * line per file, sorted strictly by path. ParseManifest checks every field strictly, stops at the
 * first bad line and reports the reason through error. ManifestText writes the same form back, so
 * a manifest whose fields pass those checks reads back equal. Stored paths never start with "/",
 * because IsManifestPath rejects an empty first part, so find strips leading slashes before it
 * looks a path up.
 */
#include "lists/manifest.h"

#include "lists/sites.h"

#include <QList>
#include <QStringList>
#include <QTimeZone>

namespace qvn {
namespace {

// A version has at most 8 parts of at most 9 digits each, so every part fits the qint64 that
// CompareManifestVersions converts it to.
constexpr int kMaxVersionParts = 8;
constexpr int kMaxVersionDigits = 9;

bool isDigits(QStringView s, int maxDigits)
{
    if (s.isEmpty() || s.size() > maxDigits)
        return false;
    for (const QChar ch : s)
        if (ch < u'0' || ch > u'9')
            return false;
    return true;
}

// Only lowercase hex is accepted, which is the form toHex writes, so each digest has one textual
// form. 64 characters decode to the 32 bytes of a SHA-256 digest.
std::optional<QByteArray> decodeHexDigest(const QByteArray &hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    for (const char ch : hex)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return std::nullopt;
    return QByteArray::fromHex(hex);
}

// 18 digits at most keep v * 10 + digit below the qint64 limit. For example, "0" gives 0, while
// "007" and "+7" are refused.
std::optional<qint64> decodeSize(const QByteArray &text)
{
    // Plain decimal, no sign, no leading zero (but "0"), within 18 digits.
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    qint64 v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

QString stripLeadingSlashes(const QString &path)
{
    qsizetype i = 0;
    while (i < path.size() && path.at(i) == u'/')
        ++i;
    return path.mid(i);
}

}  // namespace

const ManifestEntry *Manifest::find(const QString &sitePath) const
{
    // "/a/b", "//a/b" and "a/b" all find the entry stored as "a/b".
    const auto it = entries.find(stripLeadingSlashes(sitePath));
    return it == entries.end() ? nullptr : &it->second;
}

QString ManifestFileName(qint32 programNo)
{
    return ProgramNumberText(programNo) + QStringLiteral(".manifest");
}

bool IsManifestVersion(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() > kMaxVersionParts)
        return false;
    for (const QString &p : parts)
        if (!isDigits(p, kMaxVersionDigits))
            return false;
    return true;
}

// Parts are compared as numbers, so "1.10" is greater than "1.9", and missing parts count as 0, so
// "1.2" equals "1.2.0". Text that is not a number also reads as 0, so callers should check both
// versions with IsManifestVersion first.
int CompareManifestVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa.at(i).toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb.at(i).toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool IsManifestPath(const QString &path)
{
    // Refuses control characters, DEL and backslashes, and any empty, "." or ".." part. That also
    // refuses a leading or trailing "/", "//", and any path that climbs out of the folder.
    if (path.isEmpty() || path.size() > 4096)
        return false;
    for (const QChar ch : path)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch == u'\\')
            return false;
    for (const QString &part : path.split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    return true;
}

QString ManifestTimeText(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

std::optional<QDateTime> ParseManifestTime(const QString &text)
{
    // Only "yyyy-MM-ddTHH:mm:ss" followed by "Z", exactly 20 characters. The time is parsed
    // without a zone, then the same clock reading is marked as UTC.
    if (text.size() != 20 || !text.endsWith(u'Z'))
        return std::nullopt;
    QDateTime t = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!t.isValid())
        return std::nullopt;
    t.setTimeZone(QTimeZone::utc());
    // Only the canonical form: no day 31 of a 30-day month rolled over, no other digits.
    if (ManifestTimeText(t) != text)
        return std::nullopt;
    return t;
}

std::optional<Manifest> ParseManifest(const QByteArray &text, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<Manifest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The size is checked before splitting, so an oversized text is never split into lines.
    if (text.size() > kManifestFetchMax)
        return fail(QStringLiteral("too large"));
    if (!text.endsWith('\n'))
        return fail(QStringLiteral("does not end with a line end"));
    QList<QByteArray> lines = text.split('\n');
    // The split leaves an empty element after the last line end. A blank line inside the text
    // stays in the list and fails as "not a file line".
    lines.removeLast();  // after the final line end
    // A manifest needs the four header lines but may have no file lines at all.
    if (lines.size() < 4)
        return fail(QStringLiteral("header incomplete"));
    if (lines.at(0) != "qvn-manifest 1")
        return fail(QStringLiteral("not a manifest of format 1"));
    Manifest m;
    auto field = [&](int index, const char *name) -> std::optional<QString> {
        const QByteArray prefix = QByteArray(name) + ' ';
        if (!lines.at(index).startsWith(prefix))
            return std::nullopt;
        return QString::fromUtf8(lines.at(index).mid(prefix.size()));
    };
    const auto program = field(1, "program");
    // Exactly six digits: "000123" gives program 123, while "123" or "0001234" is refused.
    if (!program || !isDigits(*program, 6) || program->size() != 6)
        return fail(QStringLiteral("bad program line"));
    m.program = program->toInt();
    const auto version = field(2, "version");
    if (!version || !IsManifestVersion(*version))
        return fail(QStringLiteral("bad version line"));
    m.version = *version;
    const auto expires = field(3, "expires");
    const auto expiry = expires ? ParseManifestTime(*expires) : std::nullopt;
    if (!expiry)
        return fail(QStringLiteral("bad expires line"));
    m.expires = *expiry;
    QString previous;
    for (qsizetype i = 4; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (!line.startsWith("file "))
            return fail(where + QStringLiteral("not a file line"));
        // The digest starts after "file ", b and c are the next two blanks, and everything after c
        // is the path, blanks included.
        const qsizetype a = 5;
        const qsizetype b = line.indexOf(' ', a);
        const qsizetype c = b < 0 ? -1 : line.indexOf(' ', b + 1);
        if (b < 0 || c < 0)
            return fail(where + QStringLiteral("incomplete file line"));
        const auto digest = decodeHexDigest(line.mid(a, b - a));
        const auto size = decodeSize(line.mid(b + 1, c - b - 1));
        const QByteArray rawPath = line.mid(c + 1);
        const QString path = QString::fromUtf8(rawPath);
        if (!digest || !size)
            return fail(where + QStringLiteral("bad digest or size"));
        // Invalid UTF-8 decodes to replacement characters that do not encode back to the same
        // bytes, so such a path is refused.
        if (path.toUtf8() != rawPath || !IsManifestPath(path))
            return fail(where + QStringLiteral("bad path"));
        // Strictly ascending in QString order also refuses repeats. It is the same order std::map
        // keeps, so emplace never silently drops an entry.
        if (!previous.isNull() && !(previous < path))
            return fail(where + QStringLiteral("paths not sorted or repeated"));
        previous = path;
        m.entries.emplace(path, ManifestEntry{*size, *digest});
    }
    return m;
}

QByteArray ManifestText(const Manifest &m)
{
    // Nothing is validated here; the fields are written as held, in the order the reader expects
    // them.
    QByteArray out = "qvn-manifest 1\n";
    out += "program " + ProgramNumberText(m.program).toUtf8() + '\n';
    out += "version " + m.version.toUtf8() + '\n';
    out += "expires " + ManifestTimeText(m.expires).toUtf8() + '\n';
    // std::map keeps the paths in QString order, the order the reader checks.
    for (const auto &[path, e] : m.entries)
        out += "file " + e.sha256.toHex() + ' ' + QByteArray::number(e.size) + ' ' + path.toUtf8() + '\n';
    return out;
}

}  // namespace qvn
