#pragma once
#include <QByteArray>
#include <QString>

namespace qvn::test {

class Sandbox;
class UpdateSites;

// A signed update on the test sites and the customer installation that fetches it, for
// the end-to-end cases of signed delivery: a key pair made with qvn-admin; on rental host
// 1 the list 000123.mdb naming a.txt and b.txt (data\ in the download folder), the
// updater qvn_update.exe and itest.txt announcing a newer version, all named by the
// manifest qvn-admin makes of host 1's tree (www/dload/000123.manifest and .sig); the
// sandbox as customer 123 with its data file, a qvn.conf naming the sites and the public
// key (and extraConf, lines that follow updater_key in [security]), and the settings a run
// needs, in the sandbox's settings store, which this object points the environment at
// until it goes.
class SignedUpdate
{
public:
    SignedUpdate() = default;
    ~SignedUpdate();
    SignedUpdate(const SignedUpdate &) = delete;
    SignedUpdate &operator=(const SignedUpdate &) = delete;

    // False, with the step in error(), when one failed.
    bool prepare(UpdateSites &sites, Sandbox &sb, const QString &keysDir, const QByteArray &a, const QByteArray &b,
                 const QString &extraConf = QString());
    QString error() const { return m_error; }
    // Makes and signs the manifest of host 1's tree again (after its files changed), with
    // the next version; false, with the reason in error(), when qvn-admin failed.
    bool publish(UpdateSites &sites);

private:
    QString m_error;
    QString m_pem;
    int m_version = 0;
    bool m_environmentSet = false;
    bool m_hadConfigHome = false;
    QByteArray m_savedConfigHome;
};

}  // namespace qvn::test
