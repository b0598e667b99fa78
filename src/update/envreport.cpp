/*
 * Produces the environment report and sends it to the site once per allowed run, with the settings
 * flag as a guard around the whole step. The report is written with QSaveFile, encoded to the ANSI
 * code page, and handed to StoreFile.
 */
#include "update/envreport.h"

#include "base/version.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "ftp/transfer.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/os/files.h"
#include "platform/os/settingsstore.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QSaveFile>

namespace qvn {

QString EnvironmentReportText()
{
    // A section header line followed by the version line, each ending in CR LF.
    return QStringLiteral("[環境]\r\nqvn_version=") + QString::fromLatin1(kProgramVersion) + QStringLiteral("\r\n");
}

void UploadEnvironmentReport(const Installation &inst, D000F &window, const QString &host, const QString &user, const QString &password,
                             const QString &root)
{
    const QString app = inst.SettingsApp();
    const QString flagSection = QStringLiteral("INI");
    const QString flagKey = QStringLiteral("DL状況UpLoad");
    // Any value other than "0" skips the report, including a "1" left by a run that never reached
    // the final reset.
    if (GetSetting(app, flagSection, flagKey, QStringLiteral("0")) != u"0")
        return;
    // Setting the flag before any work keeps another run from starting the same upload while this
    // one is under way.
    SaveSetting(app, flagSection, flagKey, QStringLiteral("1"));

    const QString pattern = ProgramNumberText(inst.ProgramNo) + QStringLiteral("*.dat");
    const QDir programFolder(inst.AppPath);
    for (const QString &name : programFolder.entryList(QDir::Files)) {
        if (wildcardMatch(pattern, name))
            QFile::remove(programFolder.filePath(name));
    }

    const QString name = EnvironmentReportName(inst.ProgramNo, Now());
    const QString local = inst.AppPath + QStringLiteral("/") + name;
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed write leaves
    // no partial report to upload.
    QSaveFile report(local);
    bool written = report.open(QIODevice::WriteOnly);
    if (written) {
        report.write(encodeAnsiLossy(EnvironmentReportText()));
        written = report.commit();
    }
    if (written) {
        qint32 size = 0;
        // size receives the byte count; a failed upload is ignored and the flag is reset below
        // either way.
        StoreFile(window, host, user, password, local, root + name, size);  // result not looked at
    }
    SaveSetting(app, flagSection, flagKey, QStringLiteral("0"));
}

}  // namespace qvn
