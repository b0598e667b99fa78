#pragma once
#include <QStringList>

// The commands for the in-house master database's CD configuration tables. Each takes
// the arguments with args[0] the command's name and returns the process's exit status.
int cmdCreateMaster(const QStringList &args);
int cmdAddCdFiles(const QStringList &args);
