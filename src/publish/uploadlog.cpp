#include "publish/uploadlog.h"

#include "base/text.h"
#include "common/downloadlog.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "base/runerror.h"

namespace qvn {

QString UploadLog::NameFor(const QDateTime &t)
{
    return FormatDate(t, "yy_mm_dd") + u'-' + FormatDate(t, "hh_mm_ss");
}

UploadLog::UploadLog(const QString &folder, const QString &name)
    : m_name(name), m_file(folder + u'/' + name + QStringLiteral(".log"))
{
}

UploadLog::~UploadLog() { close(); }

void UploadLog::open()
{
    // The log names sites with their passwords: owner-only rights, also for a file that
    // was there before (where the file system keeps no rights, the log is still written).
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile))
        throw RunError(QStringLiteral("アップロードログを開けません: ") + m_file.fileName() + QStringLiteral(" (")
                       + m_file.errorString() + u')');
    m_file.setPermissions(kPrivateFile);
}

void UploadLog::close()
{
    if (m_file.isOpen())
        m_file.close();
}

void UploadLog::event(const QString &text) { write(text); }

void UploadLog::error(const QString &message, const QString &ending)
{
    write(u',' + message + ending);
}

void UploadLog::line(const QString &afterTime) { write(u',' + afterTime); }

void UploadLog::write(const QString &afterName)
{
    if (failed())
        throw RunError(m_failure);
    writeRaw(encodeAnsiLossy(m_name + u',' + FormatDate(Now(), "hh:mm:ss") + afterName + kCrLf));
    if (failed())
        throw RunError(m_failure);
}

void UploadLog::writeRaw(const QByteArray &bytes)
{
    if (failed())
        return;
    // Each line goes to the file at once, so that the log of a run that is killed holds
    // everything up to that moment.
    if (!m_file.isOpen() || m_file.write(bytes) != bytes.size() || !m_file.flush())
        m_failure = QStringLiteral("アップロードログに書き込めません: ") + m_file.fileName() + QStringLiteral(" (")
                    + m_file.errorString() + u')';
}

}  // namespace qvn
