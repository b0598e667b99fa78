#include "platform/ftpfactory.h"

#include "platform/config.h"
#include "platform/ftpclient.h"

namespace qvn {

FtpControl *CreateFtpControl()
{
    auto *client = new FtpClient;
    client->Port = config().ftpPort;  // one port for every host, from qvn.conf
    return client;
}

}  // namespace qvn
