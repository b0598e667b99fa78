#pragma once

namespace qvn {

class FtpControl;

// The FTP control the program's window uses (null while no FTP client is built in).
FtpControl *CreateFtpControl();

}  // namespace qvn
