/*
 * Creates the program's FTP control as an FtpClient that connects on the given port.
 */
#include "platform/ftpfactory.h"

#include "platform/ftpclient.h"

namespace qvn {

FtpControl *CreateFtpControl(quint16 port)
{
    auto *client = new FtpClient;
    client->Port = port;
    return client;
}

}  // namespace qvn
