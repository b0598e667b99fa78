#pragma once
#include <QList>
#include <QString>
#include <optional>

namespace qvn {

// An INI-format text read with the Windows profile-string rules: section and key
// names compared without regard to case, blanks around names and values ignored,
// the first matching section and the first matching key in it win, values cut at
// 1023 characters, a pair of enclosing double quotes removed.
class ProfileText
{
public:
    static ProfileText parse(const QString &text);

    std::optional<QString> value(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &defaultValue) const;

    struct Entry { QString key; QString value; };
    struct Section { QString name; QList<Entry> entries; };
    const QList<Section> &sections() const { return m_sections; }

private:
    QList<Section> m_sections;
};

// Maximum length of a value read through the profile reader (a 1024-character buffer
// with its terminating NUL).
inline constexpr int kProfileValueMax = 1023;

// Reads one value from an INI file in the ANSI code page. The default comes back when
// the file, the section or the key is missing, or when the file cannot be decoded.
QString GetPrivateProfileString(const QString &section, const QString &key,
                                const QString &defaultValue, const QString &path);

}  // namespace qvn
