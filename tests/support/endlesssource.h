#pragma once
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace qvn::test {

// A named pipe that never ends: a writer process started here feeds it 64 KiB about a
// hundred times a second for as long as a reader holds it open. The writer is ended by
// its pid when this object goes.
class EndlessSource
{
public:
    explicit EndlessSource(const QString &path) : m_path(path)
    {
        QFile::remove(path);
        m_ok = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (!m_ok)
            return;
        m_writer.setProgram(QStringLiteral("/bin/sh"));
        // The shell opens the pipe itself: an open for writing waits for a reader.
        m_writer.setArguments({QStringLiteral("-c"),
                               QStringLiteral("exec > \"$0\"; while :; do head -c 65536 /dev/zero || exit; sleep 0.01; done"),
                               path});
        m_writer.start();
    }
    ~EndlessSource()
    {
        if (m_writer.state() != QProcess::NotRunning) {
            m_writer.kill();
            m_writer.waitForFinished(5000);
        }
        QFile::remove(m_path);
    }
    EndlessSource(const EndlessSource &) = delete;
    EndlessSource &operator=(const EndlessSource &) = delete;
    bool isValid() const { return m_ok; }

private:
    QString m_path;
    QProcess m_writer;
    bool m_ok = false;
};

}  // namespace qvn::test
