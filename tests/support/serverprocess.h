#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvn::test {

// A local server that a test starts as a child process: a Python script from this folder
// run by /usr/bin/python3, listening on 127.0.0.1 on a port it chooses and announces with
// a first output line "PORT <n>". The process is ended (by its pid) when this object goes.
class ServerProcess
{
public:
    ServerProcess(const QString &script, const QStringList &arguments);
    ~ServerProcess();
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// The folder holding the support scripts.
QString supportDir();

}  // namespace qvn::test
