#pragma once

#include "platform/net/tls.h"

#include <QtGlobal>

namespace qvn {

class FtpControl;

// The FTP control the program's window uses; it connects to port on every host
// (one port for all hosts, from qvn.conf), with TLS when tls says it is required.
FtpControl *CreateFtpControl(quint16 port, const TlsSettings &tls = {});

}  // namespace qvn
