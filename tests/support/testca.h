#pragma once
#include <QString>
#include <QTemporaryDir>

namespace qvn::test {

// A certificate authority made by the test with the openssl command line, in a temporary
// folder, and the server certificates signed (or not) by it:
//   good        for 127.0.0.1, 127.0.0.2 and localhost (subject alternative names), valid now
//   expired     the same names, no longer valid
//   wrongName   valid, but only for elsewhere.invalid
//   selfSigned  the good names, signed by its own key: trusted by nobody
class TestCa
{
public:
    struct Pair
    {
        QString cert;  // PEM certificate
        QString key;   // PEM private key
    };

    // Makes the authority and the four certificates; false with the reason in error().
    bool make();
    QString error() const { return m_error; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    Pair good() const { return pair(QStringLiteral("good")); }
    Pair expired() const { return pair(QStringLiteral("expired")); }
    Pair wrongName() const { return pair(QStringLiteral("wrong")); }
    Pair selfSigned() const { return pair(QStringLiteral("self")); }
    // One of the four by name: "good", "expired", "wrong", "self".
    Pair pair(const QString &name) const
    {
        return {m_dir.filePath(name + QStringLiteral(".pem")), m_dir.filePath(name + QStringLiteral(".key"))};
    }

private:
    bool openssl(const QStringList &arguments);
    QTemporaryDir m_dir;
    QString m_error;
};

}  // namespace qvn::test
