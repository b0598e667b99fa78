#pragma once
#include "platform/net/ftpclient.h"
#include "window/d000f.h"

namespace qvn::test {

// A transfer window with a real FTP control pointed at a local server's port.
struct FtpWindow
{
    D000F w;
    FtpClient *ftp = new FtpClient;
    explicit FtpWindow(quint16 port)
    {
        ftp->Port = port;
        w.setFtp(ftp);
    }
};

}  // namespace qvn::test
