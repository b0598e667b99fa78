#include "window/logbox.h"

namespace qvn {

void LogBox::AddLog(const QString &text)
{
    // The box holds at most 16000 characters before it starts over; older text is then
    // gone for every later reader, the download log included.
    if (m_log.size() > 16000) {
        m_log.clear();
        emit logCleared();
    }
    if (text.isEmpty())
        return;
    m_log += text;
    emit logAppended(text);
}

}  // namespace qvn
