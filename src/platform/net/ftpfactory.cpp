/*
 * Builds an FtpClient with the given port and TLS settings and returns it as its FtpControl.
 */
#include "platform/net/ftpfactory.h"

#include "platform/net/ftpclient.h"

namespace qvn {

FtpControl *CreateFtpControl(quint16 port, const TlsSettings &tls)
{
    auto *client = new FtpClient;
    client->Port = port;
    client->setTls(tls);
    return client;
}

}  // namespace qvn
