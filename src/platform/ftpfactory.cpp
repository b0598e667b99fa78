#include "platform/ftpfactory.h"

namespace qvn {

FtpControl *CreateFtpControl()
{
    return nullptr;
}

}  // namespace qvn
