#pragma once
#include "support/serverprocess.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <source_location>

namespace qvn::test {

// pyftpdlib started by the test on 127.0.0.1 with an OS-chosen port, serving a
// temporary folder to one user. Fault options (see support/ftpserver.py) go in args.
// The destructor kills the server and waits for it.
class PyFtpServer
{
public:
    static constexpr const char *kUser = "qvn";
    static constexpr const char *kPassword = "secret";

    explicit PyFtpServer(const QStringList &args = {});
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer &) = delete;
    PyFtpServer &operator=(const PyFtpServer &) = delete;

    // Starts the server and reads its port back; false (with the reason in error())
    // when it did not come up within 15 seconds.
    bool start();
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QString root() const { return m_root.path(); }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    // A file under the served folder, by its relative path, with the rules of support/files.h.
    bool writeFile(const QString &relative, const QByteArray &bytes,
                   std::source_location where = std::source_location::current()) const;
    QByteArray readFile(const QString &relative, std::source_location where = std::source_location::current()) const;

private:
    QStringList m_args;
    QTemporaryDir m_root;
    std::unique_ptr<ServerProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

// Deterministic file content of a given length (not all one byte, so that an offset
// error shows).
QByteArray patternBytes(qsizetype length, int seed = 0);

}  // namespace qvn::test
