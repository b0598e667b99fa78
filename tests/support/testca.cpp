/*
 * Makes a throwaway certificate authority and server certificates by running the openssl command
 * line inside the temporary folder, one process per step through openssl(), which on failure
 * records the command and its output in m_error. make() writes ext.cnf with two extension
 * sections, then the authority, then three certificates it signs, then one self-signed; it stops
 * at the first failed step. Short names such as ca.key work because each process runs in that
 * folder, and pair() later builds the same paths.
 */
#include "support/testca.h"

#include <QFile>
#include <QProcess>

namespace qvn::test {

bool TestCa::openssl(const QStringList &arguments)
{
    QProcess p;
    // Relative file names in the arguments resolve against the temporary folder.
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("openssl"), arguments);
    // A 30-second limit; a timeout, a crash or a nonzero exit all count as failure.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("openssl ") + arguments.join(u' ') + QStringLiteral(": ")
                  + QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput()) + p.errorString();
        // A timed-out openssl is still running, so it is killed and waited for before the QProcess
        // goes out of scope.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return false;
    }
    return true;
}

bool TestCa::make()
{
    // QTemporaryDir could not create its folder, so nothing can be written.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QFile ext(m_dir.filePath(QStringLiteral("ext.cnf")));
    // The [good] and [wrong] sections are chosen per certificate by -extensions below; only a
    // negative write result is treated as failure.
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("[good]\n"
                     "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n"
                     "[wrong]\n"
                     "subjectAltName=DNS:elsewhere.invalid\n"
                     "basicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n")
               < 0) {
        m_error = ext.errorString();
        return false;
    }
    ext.close();
    // Every certificate gets a fresh P-256 key written unencrypted (-nodes), so servers load it
    // without a passphrase.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    // The authority signs itself and is valid for 30 days; it takes no extension file.
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                 + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                               QStringLiteral("ca.pem"), QStringLiteral("-subj"), QStringLiteral("/CN=Qvn Test CA"),
                               QStringLiteral("-days"), QStringLiteral("30")}))
        return false;
    // name, extension section, validity in days (-1: ended yesterday)
    const struct { const char *name, *section, *days; } signedByCa[] = {
        {"good", "good", "30"}, {"expired", "good", "-1"}, {"wrong", "wrong", "30"}};
    // Two steps each: a key and a signing request, then the authority signs it with the entry's
    // days and section; "expired" gets -1 days so its end lies before now.
    for (const auto &c : signedByCa) {
        const QString name = QString::fromLatin1(c.name);
        if (!openssl(QStringList{QStringLiteral("req")} + newKey
                     + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                   name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=Qvn test server ") + name})
            || !openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                         QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-days"),
                         QString::fromLatin1(c.days), QStringLiteral("-extfile"), QStringLiteral("ext.cnf"),
                         QStringLiteral("-extensions"), QString::fromLatin1(c.section), QStringLiteral("-out"),
                         name + QStringLiteral(".pem")}))
            return false;
    }
    // Same names as good, added with -addext, but signed by its own key, so no client trusting
    // ca.pem accepts it.
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                   + QStringList{QStringLiteral("-keyout"), QStringLiteral("self.key"), QStringLiteral("-out"),
                                 QStringLiteral("self.pem"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=Qvn self-signed server"), QStringLiteral("-days"),
                                 QStringLiteral("30"), QStringLiteral("-addext"),
                                 QStringLiteral("subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost")});
}

}  // namespace qvn::test
