#pragma once
#include "base/version.h"

#include <QString>

namespace qvn {

// The database workspace every database of the program is opened in: its name, the
// workgroup user and password handed to drivers that have passwords, and the
// workgroup file whose presence start-up requires.
struct Workspace
{
    QString Name;
    QString UserName;
    QString Password;
    QString WorkgroupFile;
    bool created = false;
};

// Process-wide values filled by start-up and read by every run.
inline QString AppPath;          // program folder, no trailing separator
inline QString ProgramNoText;    // "プログラム" exactly as written in qv.ini
inline qint32 ProgramNo = 0;     // its numeric value
inline QString KeyByteText;      // "暗号１": two hex digits, the second unscrambling key
inline QString RegPrefix;        // "レジストリ": prefix of the settings application name
inline qint16 DlMainteStop = 0;  // per-user setting "DLメンテナンスの停止"
inline QString WorkgroupFile;    // AppPath/qvsys.mdw
inline Workspace DbWorkspace;

// The settings-store application name of this installation: RegPrefix + "qv".
inline QString SettingsApp() { return RegPrefix + QStringLiteral("qv"); }

}  // namespace qvn
