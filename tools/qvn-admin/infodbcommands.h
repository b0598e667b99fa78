#pragma once
#include <QStringList>

// qvn-admin commands around the in-house update-information database that the
// collection run (run mode 3) fills. args[0] is the command's name for messages.
int cmdCreateInfoDb(const QStringList &args);  // create-info-db PATH
int cmdShowInfo(const QStringList &args);      // show-info PATH PROGRAM_NO
