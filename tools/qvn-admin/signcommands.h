#pragma once
#include <QStringList>

// qvn-admin commands for the maker's Ed25519 signing key and the detached signatures of
// the updater program and the lists. args[0] is the command's name for messages.
int cmdKeygen(const QStringList &args);  // keygen DIR
int cmdSign(const QStringList &args);    // sign --key PEM FILE
