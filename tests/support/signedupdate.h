#pragma once
#include <QByteArray>
#include <QString>

namespace qvn::test {

class Sandbox;
class UpdateSites;

// A signed update on the test sites and the customer installation that fetches it, for
// the end-to-end cases of signed delivery: a key pair made with qvn-admin; on rental host
// 1 the list 000123.mdb naming a.txt and b.txt (data\ in the download folder) and the
// updater qvn_update.exe, both signed, and itest.txt announcing a newer version; the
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

private:
    QString m_error;
    bool m_environmentSet = false;
    bool m_hadConfigHome = false;
    QByteArray m_savedConfigHome;
};

}  // namespace qvn::test
