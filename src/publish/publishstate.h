#pragma once
#include "platform/db/database.h"
#include "publish/uploadlog.h"
#include "lists/maintefile.h"

#include <QList>
#include <QString>
#include <memory>

namespace qvn {

class D000F;
struct Installation;

// The state one publishing run keeps for its whole length, and its phases. A phase
// returns false when the run must go straight to its finish (its error line is written).
struct PublishRun
{
    PublishRun(Installation &inst, D000F &window, UploadLog &log) : inst(inst), w(window), log(log) {}

    Installation &inst;
    D000F &w;
    UploadLog &log;

    int uploadMode = 0;  // 1, 2, 3, 4 or 7

    // The site in use; the remote directory always begins with "/".
    QString host, user, password, remoteDir;
    // The file handled last (with the remote directory it words the result message).
    QString localFolder, fileName;

    bool uploadFailed = false;  // a file or its folder was not stored, or a login failed
    bool anomaly = false;       // a login or logout failed, or a size did not match
    qint32 storedSize = 0;      // size the server reported for the last store
    // The site and remote folder of the last file stored without a fault: its folders
    // exist, so the next file into the same folder on the same site skips the MKDs
    // (three round trips a file when a folder holds many small files).
    QString foldersMade;
    QString statusText;         // the last upload step's size-mismatch text, or empty

    QList<Redirection> listTable, dataTable;
    quint8 keyA = 0, keyB = 0;

    // In-house places, found when the run starts.
    QString uploadFolder;     // ends with "/"
    QString masterDatabase;   // empty when the upload mode has no data upload
    QString uploadLogFolder;  // ends with "/"
    std::unique_ptr<Database> master;

    QString siteText() const { return LoggedLogin(inst, host, user, password); }
    void useSite(int siteIndex, const QString &directory);

    // ---- upload routing and the single-file upload step ----
    bool route(const QList<Redirection> &table, const QString &path, QString *toPath);
    void uploadOne();
    // A login or logout that failed on a site: the error line, the run's failure and
    // anomaly flags; returns false for the step to return.
    bool stopOnSiteFault(const QString &message);

    // ---- phases ----
    bool putMaintenanceFile();
    bool uploadListDatabases();
    bool uploadDataFiles();
};

}  // namespace qvn
