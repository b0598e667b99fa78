#pragma once
#include <QString>
#include "base/runerror.h"

namespace qvn {

// A settings write that failed; it ends the run that attempted it with a clear message.
class SettingsError : public RunError
{
public:
    using RunError::RunError;
};

// The per-user settings store: one UTF-8 INI file per application name at
// $XDG_CONFIG_HOME/qvn/<application>.ini (~/.config when the variable is unset).
// Sections and keys are written verbatim, one key=value per line. The file is written
// readable by its owner only (0600).
QString settingsFilePath(const QString &application);

// The stored value, or the default when the file, section or key is missing.
QString GetSetting(const QString &application, const QString &section, const QString &key,
                   const QString &defaultValue = QString());

// Replaces the file atomically (temporary file + rename). Throws SettingsError when the
// file cannot be written; the previous file is then left as it was.
void SaveSetting(const QString &application, const QString &section, const QString &key,
                 const QString &value);

}  // namespace qvn
