#pragma once
#include <QString>

namespace qvn {

class D000F;
struct Installation;

// Writes the environment report (the running updater's version) into the program
// folder and uploads it to root on the logged-in site, guarded by the settings flag
// "INI"/"DL状況UpLoad": nothing happens unless it reads "0"; it reads "1" while an
// upload is under way and "0" again afterwards, whether or not the upload worked.
// Older reports of this program number (######*.dat) are deleted first.
void UploadEnvironmentReport(const Installation &inst, D000F &window, const QString &host, const QString &user, const QString &password,
                             const QString &root);

// The report's text: two lines ending in CR LF.
QString EnvironmentReportText();

}  // namespace qvn
