#pragma once
#include <QStringList>

// qvn-admin commands for the maker's Ed25519 signing key, the detached signatures of the
// updater program and the lists, and the signed manifest of an update. args[0] is the
// command's name for messages.
int cmdKeygen(const QStringList &args);  // keygen DIR
int cmdSign(const QStringList &args);    // sign --key PEM FILE
// manifest --key PEM --program N --version V --expires TIME --root DIR --out FILE
int cmdManifest(const QStringList &args);
