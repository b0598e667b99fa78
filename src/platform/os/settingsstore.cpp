/*
 * Reads and writes per-user settings kept as one UTF-8 INI file per application, parsed with
 * ProfileText. GetSetting reads the file afresh on each call. SaveSetting reads the file, replaces
 * or adds one key, writes every section back out and commits through QSaveFile, throwing
 * SettingsError on any failure. Comments, blank lines and enclosing quotes in the old file are not
 * carried into the rewritten one, since only the parsed sections and entries are written.
 */
#include "platform/os/settingsstore.h"

#include "platform/os/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace qvn {
namespace {

QString configHome()
{
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

ProfileText readStore(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty store, so the first save creates it.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ProfileText::parse(QString::fromUtf8(f.readAll()));
}

}  // namespace

QString settingsFilePath(const QString &application)
{
    return configHome() + QStringLiteral("/qvn/") + application + QStringLiteral(".ini");
}

QString GetSetting(const QString &application, const QString &section, const QString &key,
                   const QString &defaultValue)
{
    return readStore(settingsFilePath(application)).value(section, key).value_or(defaultValue);
}

void SaveSetting(const QString &application, const QString &section, const QString &key,
                 const QString &value)
{
    const QString path = settingsFilePath(application);
    // A line break would split the value across lines of the file, so it is refused before
    // anything is read or written.
    if (value.contains(u'\n') || value.contains(u'\r'))
        throw SettingsError(QStringLiteral("設定値に改行は書けません: [%1] %2").arg(section, key));

    QList<ProfileText::Section> sections = readStore(path).sections();
    bool stored = false;
    for (auto &s : sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (auto &e : s.entries) {
            if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
                e.value = value;
                stored = true;
                break;
            }
        }
        // When the section exists but the key does not, the key is added at the section's end.
        // Only the first section of that name is changed, which is the one value() reads.
        if (!stored) {
            s.entries.append({key, value});
            stored = true;
        }
        break;
    }
    if (!stored)
        sections.append({section, {{key, value}}});

    QByteArray text;
    for (const auto &s : sections) {
        text += '[' + s.name.toUtf8() + "]\n";
        for (const auto &e : s.entries)
            text += e.key.toUtf8() + '=' + e.value.toUtf8() + '\n';
    }

    auto fail = [&](const QString &why) {
        throw SettingsError(QStringLiteral("設定ファイルに書き込めません: %1 (%2)").arg(path, why));
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        fail(QStringLiteral("フォルダを作れません"));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());
    // The store is the user's own: readable by its owner only, whatever rights an older
    // file had (the new file takes the old one's rights unless told otherwise). Where the
    // file system keeps no rights the value is still saved.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser);
    out.write(text);
    if (!out.commit())
        fail(out.errorString());
}

}  // namespace qvn
