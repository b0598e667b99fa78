/*
 * Builds a signed update for the end-to-end tests by running qvn-admin twice: keygen, whose last
 * output line becomes the public key written into qvn.conf, then manifest over host 1's whole
 * tree. prepare() writes host 1's files, calls publish(), then fills the sandbox and points
 * XDG_CONFIG_HOME at its settings store before saving settings there. publish() may be called
 * again after a test changes host 1's files, and each call raises the version. The destructor puts
 * XDG_CONFIG_HOME back only when prepare() got as far as saving it.
 */
#include "support/signedupdate.h"

#include "authoring/listmanifest.h"
#include "platform/config/config.h"
#include "platform/os/settingsstore.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/updatesites.h"
#include "lists/sites.h"

#include <QDateTime>
#include <QDir>

namespace qvn::test {

namespace {

// Must agree with the 暗号１=3C line prepare() writes into the sandbox's qv.ini; change both
// together.
constexpr quint8 kKeyB = 0x3C;  // qv.ini's 暗号１=3C

ManifestRow fileRow(const QString &name, qint32 size)
{
    return ManifestRow{0, MakeConnectionText(QStringLiteral("127.0.0.1"), QStringLiteral("jx-isv01"),
                                             QStringLiteral("47qhn615wz")),
                       QStringLiteral("/www/files/"), QString(), QStringLiteral("data\\"), name,
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0)), size};
}

}  // namespace

SignedUpdate::~SignedUpdate()
{
    // Nothing to restore when prepare() failed before the environment step, for example at keygen.
    if (!m_environmentSet)
        return;
    // A variable that was unset before is unset again rather than left empty, since code can tell
    // an empty variable from a missing one.
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool SignedUpdate::prepare(UpdateSites &sites, Sandbox &sb, const QString &keysDir, const QByteArray &a,
                           const QByteArray &b, const QString &extraConf)
{
    // keygen leaves qvn-signing-key.pem in keysDir and prints the public key; on a nonzero exit
    // nothing has been written to the sites yet.
    const AdminRun made = runAdmin({QStringLiteral("keygen"), keysDir});
    if (made.code != 0) {
        m_error = QStringLiteral("qvn-admin keygen: ") + made.err;
        return false;
    }
    // The key is the last line of the trimmed output, so lines printed before it are ignored:
    // output "made\nK\n" gives "K".
    const QString publicText = made.out.trimmed().split(u'\n').last();
    m_pem = keysDir + QStringLiteral("/qvn-signing-key.pem");

    sites.ftp(1).writeFile(QStringLiteral("www/files/a.txt"), a);
    sites.ftp(1).writeFile(QStringLiteral("www/files/b.txt"), b);
    // The list's folder is made before WriteListDatabase writes into it.
    const QString list = sites.ftp(1).path("www/dload/000123.mdb");
    QDir().mkpath(sites.ftp(1).path("www/dload"));
    WriteListDatabase({fileRow(QStringLiteral("a.txt"), qint32(a.size())), fileRow(QStringLiteral("b.txt"), qint32(b.size()))},
                      QvnConfig{}.keyA, kKeyB, list, true);
    writeFile(sites.ftp(1).path("www/qvn_update.exe"), "the new updater");
    sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.2\r\n");
    // The manifest describes the tree as it is now, so it is made only after every host 1 file is
    // in place.
    if (!publish(sites))
        return false;

    sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
    sb.writeSysFile(QStringLiteral("qvp000123.dat"), "customer data");
    sb.writeSysFile(QStringLiteral("qvn.conf"),
                    QStringLiteral("[sites]\nhost1=%1\nhost2=%2\n[ports]\nftp=%3\nhttp=%4\n[ui]\nmode=console\n"
                                   "[system]\nshutdown_command=/bin/true\n[security]\nupdater_key=%5\n")
                            .arg(UpdateSites::host1(), UpdateSites::host2())
                            .arg(sites.ftpPort())
                            .arg(sites.httpPort())
                            .arg(publicText)
                            .toUtf8()
                        + extraConf.toUtf8());
    // The outer value is saved only on the first call, so a second prepare() on the same object
    // still restores the value from before the test and not the sandbox's.
    if (!m_environmentSet) {
        m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        m_environmentSet = true;
    }
    // Must come before SaveSetting, so the three settings land in the sandbox's store and not the
    // user's.
    qputenv("XDG_CONFIG_HOME", sb.configHome().toLocal8Bit());
    SaveSetting(QStringLiteral("Pqv"), "setup", "path", sb.base());
    SaveSetting(QStringLiteral("Pqv"), "INI", "DLメンテナンスのUpLoad", "01");
    SaveSetting(QStringLiteral("Pqv"), "mainte", "mainte.flg", "00");
    return true;
}

bool SignedUpdate::publish(UpdateSites &sites)
{
    // Version 1 comes from prepare(), 2 from the first republish, and so on, so each manifest
    // carries a higher number than the last.
    ++m_version;
    // Expiry one week after now, in UTC with a trailing Z.
    const QString expires = QDateTime::currentDateTimeUtc().addDays(7).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    const AdminRun made = runAdmin({QStringLiteral("manifest"), QStringLiteral("--key"), m_pem, QStringLiteral("--program"),
                                    QStringLiteral("123"), QStringLiteral("--version"), QString::number(m_version),
                                    QStringLiteral("--expires"), expires, QStringLiteral("--root"), sites.ftp(1).root(),
                                    QStringLiteral("--out"), sites.ftp(1).path("www/dload/000123.manifest")});
    if (made.code != 0) {
        m_error = QStringLiteral("qvn-admin manifest: ") + made.err;
        return false;
    }
    return true;
}

}  // namespace qvn::test
