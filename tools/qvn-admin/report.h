#pragma once
#include <QStringList>

// qvn-admin report INFO_DB OUT.html: the maker's status report of the update-information
// database. args[0] is "qvn-admin report"; returns the process exit status.
int RunReportCommand(const QStringList &args);
