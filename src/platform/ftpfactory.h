#pragma once

namespace qvn {

class FtpControl;

// The FTP control the program's window uses.
FtpControl *CreateFtpControl();

}  // namespace qvn
