#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <source_location>

namespace qvn::test {

// A throw-away installation: <base>/sys holding a copy of the qvn executable, qv.ini,
// qvsys.mdw and qvn.conf, <base>/Dload, and private settings-store and runtime folders.
class Sandbox
{
public:
    Sandbox();
    bool isValid() const { return m_dir.isValid(); }
    QString base() const { return m_dir.path(); }
    QString sys() const { return base() + QStringLiteral("/sys"); }
    QString dload() const { return base() + QStringLiteral("/Dload"); }
    QString configHome() const { return base() + QStringLiteral("/config"); }
    QString runtimeDir() const { return base() + QStringLiteral("/run"); }

    // Writes a file under sys (UTF-8 text unless bytes are given), with the rules of
    // support/files.h.
    void writeSysFile(const QString &name, const QByteArray &bytes,
                      std::source_location where = std::source_location::current()) const;
    // qv.ini in CP932 with CR LF line ends.
    void writeQvIni(const QStringList &lines) const;
    // Copies the qvn executable into sys (done by the constructor).
    bool installProgram() const;

    struct Result
    {
        int exitCode = -1;
        bool finished = false;
        QString out;
        QString err;
    };
    // Runs sys/qvn with the arguments, in console mode, with stdin closed (or fed).
    Result run(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 60000) const;
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
};

}  // namespace qvn::test
