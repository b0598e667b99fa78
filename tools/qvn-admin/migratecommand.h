#pragma once
#include <QStringList>

// qvn-admin migrate-inhouse SRC DST: copies an in-house database kept in a SQLite file
// (the update-information database or the master database) into PostgreSQL, then proves
// the copy. args[0] is the command's name for messages.
int cmdMigrateInhouse(const QStringList &args);
