#pragma once
#include "platform/config/config.h"
#include "platform/db/database.h"

#include <QString>

namespace qvn {

// The state of one installation of the program for the length of a process: what
// start-up reads (program folder, qv.ini, qvn.conf, the per-user stop setting), the
// database workspace and the site index the runs move. Start-up fills one and hands it
// to the run; tests make a fresh one per case. The members keep the names the runs have
// always used for these values.
struct Installation
{
    QString AppPath;          // program folder, no trailing separator
    QString ProgramNoText;    // "プログラム" exactly as written in qv.ini
    qint32 ProgramNo = 0;     // its numeric value
    QString KeyByteText;      // "暗号１": two hex digits, the second unscrambling key
    QString RegPrefix;        // "レジストリ": prefix of the settings application name
    qint16 DlMainteStop = 0;  // per-user setting "DLメンテナンスの停止"
    Workspace DbWorkspace;    // the workspace every database is opened in
    // The site index shared by the update check, the collection run and the publishing
    // runs; 0 at process start, left where the last run put it (a mode-10 pre-run can
    // move it before the main run).
    qint16 SiteIndex = 0;
    QvnConfig config;         // qvn.conf
    // Set by a run whose transfers ended interrupted (its outcome line "DL中断: ..." or
    // "UL中断: ..."), so that start-up can report the outcome in the exit status.
    bool TransferInterrupted = false;
    // An update check under signed delivery refused the manifest or a fetched file; the
    // run then exits failed.
    bool DeliveryRefused = false;

    Installation() = default;
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;
    Installation(Installation &&) = default;
    Installation &operator=(Installation &&) = default;

    // The settings-store application name of this installation: RegPrefix + "qv".
    QString SettingsApp() const { return RegPrefix + QStringLiteral("qv"); }
    // Key B of the unscrambling routine, from KeyByteText (0 when it is not hex).
    quint8 KeyB() const;
};

}  // namespace qvn
