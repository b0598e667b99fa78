#include "update/updatecheck.h"

#include "base/rounding.h"
#include "base/text.h"
#include "base/version.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "common/localtarget.h"
#include "common/unscramble.h"
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/os/clock.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/httpdownload.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/signature.h"
#include "update/envreport.h"
#include "lists/events.h"
#include "lists/fetchbounds.h"
#include "lists/linespeed.h"
#include "lists/maintefile.h"
#include "update/mergelists.h"
#include "lists/sites.h"
#include "lists/trusteddelivery.h"
#include "lists/updatetexts.h"
#include "update/verify.h"
#include "window/d000f.h"

#include <QFile>

#include <optional>

namespace qvn {
namespace {


// The state of one update check as it walks its steps.
struct Check
{
    Installation &inst;
    D000F &w;
    int mode;
    QString localFolder;
    CurrentSite site;
    SiteLogin loggedIn;
    QString root;
    bool redirected = false;
    qint32 speed = -1;
    CheckResult result = CheckResult::Done;
    // Signed delivery (updater keys set): the manifest this check accepted, and where it
    // and its signature wait until the check has finished.
    std::optional<Manifest> manifest = std::nullopt;
    QString manifestPath = QString();
    bool refused = false;  // a manifest or a fetched file was refused

    QString testFile() const
    {
        return QString::fromLatin1(inst.DlMainteStop != 0 ? kLineTestFileMainte : kLineTestFile);
    }
    // Under signed delivery the line check's test file waits under another name until the
    // manifest has vouched for it; otherwise it arrives under its own.
    QString testFileArriving() const
    {
        return inst.config.updaterKeys.isEmpty() ? QString() : testFile() + QStringLiteral(".new");
    }

    // Ends the check on a refused manifest or file.
    void refuse()
    {
        refused = true;
        result = CheckResult::DownloadFailed;
    }

    // The login as the log lines show it (a configured password as "****").
    QString who() const { return LoggedLogin(inst.config, site.host, site.user, site.password); }
    void log(const QString &text) { w.AddLog(text); }
};

QString setting(const Installation &inst, const char *section, const char *key,
                const QString &defaultValue = QString())
{
    return GetSetting(inst.SettingsApp(), QString::fromUtf8(section), QString::fromUtf8(key), defaultValue);
}

// Local file name of a fetch: empty gives base "new" extension, three characters x give
// base "new." x, anything else is used whole.
QString localNameFrom(const QString &setting, const QString &base, const QString &extension)
{
    if (setting.isEmpty())
        return base + QStringLiteral("new.") + extension;
    if (setting.size() == 3)
        return base + QStringLiteral("new.") + setting;
    return setting;
}

// Finds the site: rental hosts 1 and 2 in turn until one logs in and passes the check.
void findSite(Check &c)
{
    c.result = CheckResult::Done;
    c.speed = -1;
    c.inst.SiteIndex = 0;
    while (c.speed < 0 && c.speed != -2 && c.inst.SiteIndex < 2) {
        c.w.intFtpError = 0;
        ++c.inst.SiteIndex;
        const SiteEntry e = Site(c.inst.config, c.inst.SiteIndex);
        c.site = {e.host, e.user, e.password, QString()};
        if (FtpLogin(c.w, c.site.host, c.site.user, c.site.password) == 1)
            c.speed = -1;
        else
            c.speed = CheckLineSpeed(c.inst, c.w, c.site.host, c.site.user, c.site.password, c.testFileArriving());
        c.loggedIn = {c.site.host, c.site.user, c.site.password};
    }
    c.speed = SpeedForComparison(c.speed);
    if (c.speed == -1)
        c.result = CheckResult::LoginRefused;
    if (c.speed == -2)
        c.result = CheckResult::StopFlag;
    else if (c.speed < -1)
        c.result = CheckResult::SpeedCheckFailed;
}

// Downloads path from the current site's web server into local, with its log line either
// way; a failed download leaves nothing behind. Returns the download's result.
qint32 httpFetch(Check &c, const QString &path, const QString &local, const TransferBounds &bounds)
{
    const QString url = SiteUrl(c.inst.config, c.site.host, path);
    const qint32 r = URLDownloadToFile(url, local, &c.w.intCancel, 60000, c.inst.config.httpPort, bounds,
                                       c.inst.config.caFile);
    c.log(updatetext::DownloadLine(r, QStringLiteral(" ") + url));
    if (r != 0)
        QFile::remove(local);
    return r;
}

// Fetches remoteName from the download folder of the site just found, over the session
// the site loop logged in (the setting's value "ftp" exactly) or by HTTP, as the list is.
bool fetchFromFoundSite(Check &c, const QString &remoteName, const QString &local, const QString &how, qint64 maxBytes)
{
    QFile::remove(local);
    const TransferBounds bounds = FetchBounds(maxBytes);
    if (how != u"ftp") {
        // The site's FTP folder "www/dload/" is "/dload/" on its web server.
        QString folder = c.site.dload;
        if (folder.startsWith(u"www/"))
            folder.remove(0, 4);
        return httpFetch(c, folder + remoteName, local, bounds) == 0;
    }
    qint64 size = 0;
    qint32 timeout = 0;
    const qint16 r = RetrieveFile(c.w, c.site.host, c.site.user, c.site.password, c.site.dload + remoteName, local,
                                  size, timeout, bounds);
    c.log(updatetext::DownloadLine(r, c.who() + QStringLiteral("/") + c.site.dload + remoteName));
    if (r != 0)
        QFile::remove(local);
    return r == 0;
}

// With updater keys, a check begins with the program's signed manifest: fetched beside the
// list, it must be signed by one of the keys, name this program, be current and be no
// older than any this installation accepted before. Anything else ends the check as a
// failed download before any other file is used.
bool acceptManifest(Check &c)
{
    const QString name = ManifestFileName(c.inst.ProgramNo);
    c.manifestPath = c.localFolder + name + QStringLiteral(".new");
    const QString signature = c.manifestPath + kSignatureSuffix;
    const QString how = setting(c.inst, "INI", "DLList");
    bool fetched = fetchFromFoundSite(c, name, c.manifestPath, how, kManifestFetchMax);
    QFile::remove(signature);
    fetched = fetched && fetchFromFoundSite(c, name + kSignatureSuffix, signature, how, kSignatureFetchMax);
    if (fetched) {
        ManifestCheck check = CheckManifest(c.inst.config.updaterKeys, c.manifestPath, signature, c.inst.ProgramNo,
                                            Now().toUTC(), HighestAcceptedManifestVersion(c.inst));
        if (check.verdict == ManifestVerdict::Accepted) {
            RecordAcceptedManifestVersion(c.inst, check.manifest->version);
            c.manifest = std::move(check.manifest);
            return true;
        }
        c.log(trusttext::ManifestRefusedLine(c.manifestPath, check));
    }
    QFile::remove(c.manifestPath);
    QFile::remove(signature);
    c.refuse();
    return false;
}

// The line-speed check fetched its test file before the manifest was known; it takes its
// name (and is read for the published updater version) only when the manifest names it
// with these bytes. A test file of an earlier run never stands in for it.
void checkTestFile(Check &c)
{
    const QString local = c.localFolder + c.testFile();
    const QString arrived = c.localFolder + c.testFileArriving();
    QFile::remove(local);
    if (c.manifest && FileExists(arrived)
        && KeepIfListed(c.w, *c.manifest, Site(c.inst.config, c.inst.SiteIndex).lineTestRoot + c.testFile(), arrived)
        && !MoveFileReplacing(arrived, local))
        c.log(updatetext::CannotReplaceLine(local));
    QFile::remove(arrived);
}

// Fetches a newer updater program when the test file names a newer version. UpdaterFetched only when this run's download
// completed: a failed download leaves no partial program behind to be started.
void fetchUpdater(Check &c)
{
    const QString testFile = QString::fromLatin1(c.inst.DlMainteStop != 0 ? kLineTestFileMainte : kLineTestFile);
    const QString testPath = c.localFolder + testFile;
    if (!FileExists(testPath))
        return;
    const QString published = ReadIniString(QStringLiteral("mainte"), QStringLiteral("qvn_version"), QString(), testPath);
    // The versions compare as texts, character by character (so 1.10.0 sorts before 1.9.0).
    if (published.isEmpty() || !(QString::fromLatin1(kProgramVersion) < published))
        return;
    const QString remote = (c.inst.DlMainteStop != 0 ? c.site.dload : c.root) + QString::fromLatin1(kUpdaterFile);
    const QString local = c.inst.AppPath + QStringLiteral("/") + QString::fromLatin1(kUpdaterFile);
    // The program arrives under another name and takes its own only when it is whole (and,
    // with a manifest, the one the manifest names): a run killed during the fetch leaves
    // nothing under the name whoever started the run would start.
    const QString arriving = local + QStringLiteral(".part");
    Sha256 digest;
    TransferBounds bounds = FetchBounds(kUpdaterFetchMax);
    bounds.digest = &digest;
    qint64 size = 0;
    qint32 timeout = 0;
    const qint16 r = RetrieveFile(c.w, c.site.host, c.site.user, c.site.password, remote, arriving, size, timeout,
                                  bounds);
    const bool arrived = r == 0 && FileExists(arriving);
    if (arrived && c.manifest && !KeepIfListed(c.w, *c.manifest, remote, arriving, digest)) {
        // Other bytes than the manifest names: refused, and the check ends here.
        c.refuse();
    } else if (arrived && MoveFileReplacing(arriving, local)) {
        c.result = CheckResult::UpdaterFetched;
        return;
    }
    QFile::remove(arriving);
    // No program of an earlier run stays to be started on a failed fetch either.
    QFile::remove(local);
}

// Redirection: mainte.txt on the site (or kept locally) may send the check elsewhere.
void redirect(Check &c)
{
    const QString local = c.localFolder + QString::fromLatin1(kMainteFile);
    if ((c.inst.DlMainteStop == 0 || c.inst.DlMainteStop == 1) && FileExists(local))
        QFile::remove(local);
    bool apply = false;
    if (c.inst.DlMainteStop == 0 && !FindRemoteFile(c.w, c.root, QString::fromLatin1(kMainteFile)).isEmpty()) {
        // With a manifest the table arrives under another name, digested as it arrives,
        // and takes its name only when the manifest names it with these bytes; one it does
        // not is refused and the check ends: the table decides where everything else
        // comes from.
        const QString arriving = c.manifest ? local + QStringLiteral(".new") : local;
        Sha256 digest;
        TransferBounds bounds = FetchBounds(kTextFileFetchMax);
        bounds.digest = &digest;
        qint64 size = 0;
        qint32 timeout = 0;
        const qint16 r = RetrieveFile(c.w, c.site.host, c.site.user, c.site.password,
                                      c.root + QString::fromLatin1(kMainteFile), arriving, size, timeout, bounds);
        // A file cut off at a bound is no redirection table.
        if (r == -FtpErr::TooLarge || r == -FtpErr::TooSlow)
            QFile::remove(arriving);
        if (c.manifest && FileExists(arriving)) {
            if (!KeepIfListed(c.w, *c.manifest, c.root + QString::fromLatin1(kMainteFile), arriving, digest)) {
                c.refuse();
                return;
            }
            if (!MoveFileReplacing(arriving, local))
                QFile::remove(arriving);
        }
        apply = FileExists(local);
    } else if (c.inst.DlMainteStop == 2 && FileExists(local)) {
        apply = true;
    }
    if (apply) {
        const auto table = ReadMainteFile(local, &c.w).list;
        c.redirected = ApplyRedirection(c.inst.config, table, c.inst.config.keyA, c.inst.KeyB(), c.site) > 0;
    }
}

// Fetches remoteName into the local folder by HTTP or FTP (the setting's value "ftp"
// exactly chooses FTP). Returns true when the file arrived.
// With a manifest, the file is kept only when the manifest names it with the bytes that
// arrived (digested as they arrived), by its FTP path from the login root: an HTTP fetch
// of /dload/X is the entry www/dload/X.
bool fetch(Check &c, const QString &remoteName, const QString &localName, const QString &how, qint64 maxBytes)
{
    const QString local = c.localFolder + localName;
    const QString sitePath = QStringLiteral("www/") + c.site.dload + remoteName;
    Sha256 digest;
    TransferBounds bounds = FetchBounds(maxBytes);
    bounds.digest = &digest;
    const auto listed = [&] {
        if (!c.manifest || KeepIfListed(c.w, *c.manifest, sitePath, local, digest))
            return true;
        c.refuse();
        return false;
    };
    if (how != u"ftp") {
        if (httpFetch(c, c.site.dload + remoteName, local, bounds) == 0)
            return listed();
        c.result = CheckResult::DownloadFailed;
        return false;
    }

    ResetWellKnownLogin(c.inst.config, c.site);
    if (FtpLogin(c.w, c.site.host, c.site.user, c.site.password) == 1)
        c.log(updatetext::LoginFailed(QStringLiteral("3"), c.who()));
    c.site.dload = QStringLiteral("www/") + c.site.dload;
    qint64 size = 0;
    qint32 timeout = 0;
    const qint16 r = RetrieveFile(c.w, c.site.host, c.site.user, c.site.password, c.site.dload + remoteName, local,
                                  size, timeout, bounds);
    const QString what = c.who() + QStringLiteral("/") + c.site.dload + remoteName;
    bool ok = r == 0;
    if (ok) {
        c.log(updatetext::DownloadLine(0, what));
    } else {
        c.log(updatetext::DownloadLine(r, what));
        QFile::remove(local);
        c.result = CheckResult::DownloadFailed;
    }
    if (FtpLogout(c.w, c.site.host, c.site.user, c.site.password) == 1)
        c.log(updatetext::LogoutFailed(QStringLiteral("3"), c.who()));
    return ok && listed();
}

QString listLocalName(const Installation &inst)
{
    return localNameFrom(setting(inst, "INI", "DLListName"), ProgramNumberText(inst.ProgramNo), QStringLiteral("mdb"));
}

// A local name taken from the settings names a file in the download folder itself; any
// other value fails the fetch before a file is deleted or written.
bool usableLocalName(Check &c, const char *key, const QString &name)
{
    if (IsPlainFileName(name))
        return true;
    c.log(updatetext::BadLocalNameLine(QString::fromLatin1(key), name));
    c.result = CheckResult::DownloadFailed;
    return false;
}

// Fetches what the mode asks for: the list (mode 1) or the customer data file, which is
// also copied into the program folder (modes 7 and 10).
void fetchForMode(Check &c)
{
    if (c.mode == 1) {
        const QString localName = listLocalName(c.inst);
        if (!usableLocalName(c, "DLListName", localName))
            return;
        QFile::remove(c.localFolder + localName);
        fetch(c, ListDatabaseName(c.inst.ProgramNo), localName, setting(c.inst, "INI", "DLList"), kListFetchMax);
        return;
    }
    const QString remoteName = CustomerDataName(c.inst.ProgramNo);
    // The names built here are lower case; a whole name from the setting is used as written.
    const QString chosen = setting(c.inst, "INI", "DLDatName");
    const QString built = localNameFrom(chosen, QStringLiteral("QVP") + ProgramNumberText(c.inst.ProgramNo), QStringLiteral("dat"));
    const QString localName = (chosen.isEmpty() || chosen.size() == 3) ? built.toLower() : built;
    if (!usableLocalName(c, "DLDatName", localName))
        return;
    QFile::remove(c.localFolder + localName);
    if (fetch(c, remoteName, localName, setting(c.inst, "INI", "DLDat"), kDataFileFetchMax)
        && CopyFileReplacing(c.localFolder + localName, c.inst.AppPath + QStringLiteral("/") + remoteName) != QFileDevice::NoError) {
        c.log(updatetext::CannotCopyLine(c.inst.AppPath + QStringLiteral("/") + remoteName));
        c.result = CheckResult::DownloadFailed;
    }
}

// Finishes a fetched list: the new list is merged, verified and stamped, and only then replaces the
// current list (in one rename, so the current list is never left half-replaced).
void finishList(Check &c, const QDateTime &startTime)
{
    const QString newPath = c.localFolder + listLocalName(c.inst);
    if (!FileExists(newPath)) {
        c.result = CheckResult::DownloadFailed;
        c.log(updatetext::MissingFileLine(newPath));
        return;
    }
    try {
        MergeReferencedLists(c.inst, c.w, c.localFolder, listLocalName(c.inst), c.result,
                             c.manifest ? &*c.manifest : nullptr);
        if (c.result == CheckResult::Done) {
            VerifyListFiles(c.inst, c.localFolder, listLocalName(c.inst));
            RecordEvent(c.inst.DbWorkspace, newPath, 0, 0, startTime);
            RecordEvent(c.inst.DbWorkspace, newPath, 1, c.speed, Now());
        }
    } catch (const DbError &e) {
        // A list that arrived damaged (or is no list at all) must not replace the current one.
        c.log(updatetext::CannotReadLine(newPath, e.message()));
        c.result = CheckResult::DownloadFailed;
    } catch (const EndProgram &) {
        throw;
    } catch (const RunError &e) {
        // Anything else that stops the finish (a file that vanished while it was measured)
        // still ends as a failed fetch with its log and result code.
        c.log(updatetext::ErrorLine(e.message()));
        c.result = CheckResult::DownloadFailed;
    }
    // The manifest goes in place first, then the list it names: the installation checks
    // the list's files against it, and a list newer than its manifest never stands alone.
    if (c.result == CheckResult::Done && c.manifest) {
        const QString kept = KeptManifestPath(c.inst);
        if (!MoveFileReplacing(c.manifestPath, kept) || !MoveFileReplacing(c.manifestPath + kSignatureSuffix, kept + kSignatureSuffix)) {
            c.log(updatetext::CannotReplaceLine(kept));
            c.result = CheckResult::DownloadFailed;
        }
    }
    if (c.result == CheckResult::Done) {
        const QString currentPath = c.localFolder + ListDatabaseName(c.inst.ProgramNo);
        if (!MoveFileReplacing(newPath, currentPath)) {
            c.log(updatetext::CannotReplaceLine(currentPath));
            c.result = CheckResult::DownloadFailed;
        }
    }
    if (c.result != CheckResult::Done)
        QFile::remove(newPath);
}

// The environment report, the redirection, and the fetch the mode asks for from wherever
// the redirection sends the check.
void redirectAndFetch(Check &c)
{
    UploadEnvironmentReport(c.inst, c.w, c.site.host, c.site.user, c.site.password, c.root);
    redirect(c);
    if (c.result != CheckResult::Done)
        return;
    const SiteLogin now{c.site.host, c.site.user, c.site.password};
    if (now.host != c.loggedIn.host || now.user != c.loggedIn.user || now.password != c.loggedIn.password) {
        if (!c.loggedIn.host.isEmpty() && FtpLogout(c.w, c.loggedIn.host, c.loggedIn.user, c.loggedIn.password) == 1)
            c.log(updatetext::LogoutFailed(QStringLiteral("2"), LoggedLogin(c.inst.config, c.loggedIn.host,
                                                                           c.loggedIn.user, c.loggedIn.password)));
        if (FtpLogin(c.w, c.site.host, c.site.user, c.site.password) == 1)
            c.log(updatetext::LoginFailed(QStringLiteral("2"), c.who()));
    }
    if (!c.redirected && (c.inst.SiteIndex == 1 || c.inst.SiteIndex == 2))
        c.site.dload = QStringLiteral("dload/");
    fetchForMode(c);
}

}  // namespace

void UpdateCheck(Installation &inst, D000F &window, int mode)
{
    const QDateTime startTime = Now();
    Check c{inst, window, mode, LocalDownloadFolder(inst), {}, {}, {}};
    if (!FolderExists(c.localFolder) && !CreateFolderPath(c.localFolder))
        throw RunError(updatetext::CannotMakeDownloadFolder(c.localFolder));

    findSite(c);

    const qint32 minimum = ReadMinimumSpeed(inst).value_or(0);

    QString logFolder = c.localFolder;
    if (c.speed > minimum) {
        if (setting(c.inst, "INI", "DL再度LOGIN", QStringLiteral("0")) == u"1") {
            if (FtpLogout(window, c.site.host, c.site.user, c.site.password) == 1)
                c.log(updatetext::LogoutFailed(QStringLiteral("1"), c.who()));
            if (FtpLogin(window, c.site.host, c.site.user, c.site.password) == 1)
                c.log(updatetext::LoginFailed(QStringLiteral("1"), c.who()));
        }
        const SiteEntry entry = Site(c.inst.config, c.inst.SiteIndex);
        c.root = entry.root;
        c.site.dload = entry.dload;

        if (!c.inst.config.updaterKeys.isEmpty()) {
            acceptManifest(c);
            checkTestFile(c);
        }
        if (c.result == CheckResult::Done)
            fetchUpdater(c);
        if (c.result == CheckResult::UpdaterFetched)
            logFolder = c.inst.AppPath + QStringLiteral("/");
        else if (c.result == CheckResult::Done)
            redirectAndFetch(c);
    } else if (c.speed > 0) {
        c.result = CheckResult::LineTooSlow;
    }

    if (FtpLogout(window, c.site.host, c.site.user, c.site.password) == 1)
        c.log(updatetext::LogoutFailed(QStringLiteral("3"), c.who()));
    if (mode == 1 && c.result == CheckResult::Done)
        finishList(c, startTime);
    // A test file the manifest never vouched for (the check ended before) goes.
    if (!c.testFileArriving().isEmpty())
        QFile::remove(c.localFolder + c.testFileArriving());
    // A manifest that was not kept (another mode, or a check that failed) goes.
    if (!c.manifestPath.isEmpty()) {
        QFile::remove(c.manifestPath);
        QFile::remove(c.manifestPath + kSignatureSuffix);
    }
    WriteDownloadLog(window.txtLog(), logFolder);
    if (mode != 10)
        SaveSetting(inst.SettingsApp(), QStringLiteral("mainte"), QStringLiteral("dload"),
                    QString::number(static_cast<int>(c.result)));
    // A refusal leaves the run failed, also in the fetch of a missing customer data file
    // before another run (which stores no result).
    if (c.refused)
        inst.DeliveryRefused = true;
}

}  // namespace qvn
