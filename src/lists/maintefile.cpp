#include "lists/maintefile.h"

#include "base/text.h"
#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "platform/os/profile.h"
#include "window/logbox.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <optional>

namespace qvn {

namespace {

// The number n of a section named base & n, compared as the profile reader compares
// section names (without regard to case; n written as QString::number writes it), or 0.
int sectionNumber(const QString &name, const QString &base)
{
    if (name.size() <= base.size() || name.size() > base.size() + 9 || !name.startsWith(base, Qt::CaseInsensitive))
        return 0;
    const QStringView digits = QStringView(name).mid(base.size());
    if (digits.front() == u'0')
        return 0;
    for (const QChar ch : digits) {
        if (ch < u'0' || ch > u'9')
            return 0;
    }
    return digits.toInt();
}

// The first value of a key in a section, as the profile reader finds it; empty when missing.
QString keyValue(const ProfileText::Section &section, const char *key)
{
    const QString k = QString::fromLatin1(key);
    for (const auto &e : section.entries) {
        if (e.key.compare(k, Qt::CaseInsensitive) == 0)
            return e.value;
    }
    return QString();
}

// One table from the parsed file: the first section of each number counts, as with the
// profile reader, and the table ends at the first number without a "From Url".
QList<Redirection> tableOf(const ProfileText &text, const QString &sectionBase)
{
    const QString base = sectionBase.trimmed();
    QHash<int, const ProfileText::Section *> byNumber;
    for (const auto &s : text.sections()) {
        const int n = sectionNumber(s.name, base);
        if (n > 0 && !byNumber.contains(n))
            byNumber.insert(n, &s);
    }
    QList<Redirection> table;
    for (int n = 1;; ++n) {
        const ProfileText::Section *s = byNumber.value(n);
        if (!s)
            break;
        Redirection r;
        r.fromUrl = keyValue(*s, "From Url");
        if (r.fromUrl.isEmpty())
            break;
        r.fromPath = keyValue(*s, "From Path");
        r.toUrl = keyValue(*s, "To   Url");
        r.toPath = keyValue(*s, "To   Path");
        table.append(r);
    }
    return table;
}

// The file's text, or nullopt (with the reason when it is too large) when it cannot be used.
std::optional<QString> mainteText(const QString &path, QString &problem)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read one byte past the bound, so a file that grows (or reports no size) is caught too.
    const QByteArray bytes = f.read(kMainteFileMaxBytes + 1);
    if (bytes.size() > kMainteFileMaxBytes) {
        problem = QDir::toNativeSeparators(path) + QStringLiteral(" は大きすぎるため読み込みません（上限 ")
                  + QString::number(kMainteFileMaxBytes) + QStringLiteral(" バイト）");
        return std::nullopt;
    }
    return decodeAnsi(bytes);
}

}  // namespace

MainteTables ReadMainteFile(const QString &mainteFile, LogBox *log)
{
    MainteTables tables;
    const auto text = mainteText(mainteFile, tables.problem);
    if (!text) {
        if (log && !tables.problem.isEmpty())
            log->AddLog(tables.problem + kCrLf);
        return tables;
    }
    const ProfileText parsed = ProfileText::parse(*text);
    tables.list = tableOf(parsed, QString::fromLatin1(kListSetting));
    tables.data = tableOf(parsed, QString::fromLatin1(kDataSetting));
    return tables;
}

QList<Redirection> ReadRedirections(const QString &mainteFile, const QString &sectionBase)
{
    QString problem;
    const auto text = mainteText(mainteFile, problem);
    if (!text)
        return {};
    return tableOf(ProfileText::parse(*text), sectionBase);
}

int ApplyRedirection(const QvnConfig &config, const QList<Redirection> &table, quint8 keyA, quint8 keyB,
                     CurrentSite &site)
{
    UseConfiguredLogin(config, site.host, site.user, site.password);
    for (int i = 0; i < table.size(); ++i) {
        const Redirection &r = table[i];
        // Unscramble gives the empty text for malformed input; a non-empty scrambled
        // text that comes back empty is such an entry and must not redirect anybody.
        const QString from = Unscramble(keyA, keyB, r.fromUrl);
        if (from.isEmpty())
            continue;
        const QString to = Unscramble(keyA, keyB, r.toUrl);
        if (to.isEmpty() && !r.toUrl.isEmpty())
            continue;
        SiteLogin f = ParseConnectionText(from);
        UseConfiguredLogin(config, f.host, f.user, f.password);
        if (f.user != site.user || f.host != site.host || f.password != site.password
            || r.fromPath != site.dload)
            continue;
        SiteLogin t = ParseConnectionText(to);
        UseConfiguredLogin(config, t.host, t.user, t.password);
        site = {t.host, t.user, t.password, r.toPath};
        return i + 1;
    }
    return 0;
}

int ApplyRedirection(const QList<Redirection> &table, quint8 keyA, quint8 keyB, CurrentSite &site)
{
    return ApplyRedirection(QvnConfig{}, table, keyA, keyB, site);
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
    for (bool data : {false, true}) {
        for (const auto &e : entries) {
            if (e.data != data)
                continue;
            const QString from = Scramble(keyA, keyB, e.fromConnection);
            const QString to = Scramble(keyA, keyB, e.toConnection);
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
