#pragma once

#include <QtGlobal>

namespace qvn {

class FtpControl;

// The FTP control the program's window uses; it connects to port on every host
// (one port for all hosts, from qvn.conf).
FtpControl *CreateFtpControl(quint16 port);

}  // namespace qvn
