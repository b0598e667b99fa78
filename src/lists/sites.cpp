/*
 * Works out the three update sites' logins and folders from a fixed table and qvn.conf, and
 * derives local folder names and program-number file names. Site fills an entry from the table,
 * taking the host and, when one is set, the login from the config. UseConfiguredLogin and
 * ResetWellKnownLogin apply the same substitution to connections that come from elsewhere, and
 * LoggedLogin masks configured passwords in log lines. The base folder is the program folder's
 * path cut at its first "sys". Every name function starts from the six-digit program number.
 */
#include "lists/sites.h"

#include "common/installation.h"
#include "common/localfiles.h"
#include "platform/os/clock.h"
#include "base/runerror.h"

namespace qvn {

namespace {

// Fixed per-site values, indexed like config.host and config.siteLogin. The built-in user and
// password here are the pair that UseConfiguredLogin recognises and replaces.
const struct
{
    const char *user, *password, *root, *dload, *publishDload, *lineTestRoot;
} kFixedSites[kSiteCount] = {
    {"jx-sv", "ravpeck2846", "data/", "data/dload/", "/data/dload/", "data/"},
    {"jx-isv01", "47qhn615wz", "www/", "www/dload/", "/www/dload/", "www/"},
    {"jx-isv02", "tfam3pcz6s", "www/", "www/dload/", "/www/dload/", "apps/"},
};

}  // namespace

SiteEntry Site(const QvnConfig &config, int index)
{
    if (index < 0 || index >= kSiteCount)
        return {};
    const auto &f = kFixedSites[index];
    const auto &own = config.siteLogin[index];
    // User and password come from the configured login as a pair, and only when it is set. The
    // folders always come from the table.
    return {config.host[index], own.isSet() ? own.user : QString::fromLatin1(f.user),
            own.isSet() ? own.password : QString::fromLatin1(f.password), QString::fromLatin1(f.root),
            QString::fromLatin1(f.dload), QString::fromLatin1(f.publishDload), QString::fromLatin1(f.lineTestRoot)};
}

void UseConfiguredLogin(const QvnConfig &config, const QString &host, QString &user, QString &password)
{
    for (int i = 0; i < kSiteCount; ++i) {
        const auto &own = config.siteLogin[i];
        // All conditions must hold, so a built-in login aimed at any host other than that site's
        // configured host is left unchanged. An empty configured host never matches.
        if (own.isSet() && !config.host[i].isEmpty() && host == config.host[i]
            && user == QLatin1String(kFixedSites[i].user) && password == QLatin1String(kFixedSites[i].password)) {
            user = own.user;
            password = own.password;
            return;
        }
    }
}

QString LoggedLogin(const QvnConfig &config, const QString &host, const QString &user, const QString &password)
{
    // A password is masked when it equals any site's configured password, whatever host it is used
    // with. An empty password is never masked.
    for (const auto &own : config.siteLogin) {
        if (own.isSet() && !password.isEmpty() && password == own.password)
            return host + user + QStringLiteral("****");
    }
    return host + user + password;
}

QString LoggedLogin(const Installation &inst, const QString &host, const QString &user, const QString &password)
{
    return LoggedLogin(inst.config, host, user, password);
}

QString SiteUrl(const QvnConfig &config, const QString &host, const QString &path)
{
    return (config.https ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u'/' + path;
}

void ResetWellKnownLogin(const QvnConfig &config, CurrentSite &site)
{
    // Only entries 1 and 2 are tried, so a host equal to entry 0's leaves the login unchanged. The
    // first host that matches wins.
    for (int i = 1; i <= 2; ++i) {
        const SiteEntry e = Site(config, i);
        if (site.host == e.host) {
            site.user = e.user;
            site.password = e.password;
            return;
        }
    }
}

std::optional<QString> BaseFolder(const QString &programFolder)
{
    const qsizetype at = programFolder.indexOf(QLatin1String("sys"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    return programFolder.left(at);
}

std::optional<QString> DownloadFolder(const QString &programFolder)
{
    const auto base = BaseFolder(programFolder);
    if (!base)
        return std::nullopt;
    // The separator follows the base's last character. For example, "C:\QV\sys\" gives base
    // "C:\QV\" and then "C:\QV\Dload\", while "/opt/qv/sys" gives "/opt/qv/Dload/". An empty base
    // gets '/'.
    const QChar sep = (!base->isEmpty() && base->back() == u'\\') ? u'\\' : u'/';
    return *base + QStringLiteral("Dload") + sep;
}

QString LocalDownloadFolder(const Installation &inst)
{
    const auto folder = DownloadFolder(inst.AppPath + QStringLiteral("/"));
    if (!folder)
        throw RunError(QStringLiteral("プログラムのフォルダ名に sys がないため、ダウンロードフォルダを決められません: ")
                       + inst.AppPath);
    QString f = *folder;
    if (!f.endsWith(u'/'))
        f += u'/';
    return f;
}

QString ProgramNumberText(qint32 programNo)
{
    // The magnitude is widened to 64 bits before it is negated, so the lowest qint32 does not
    // overflow. It is padded to six digits after the minus, so -123 gives "-000123".
    if (programNo < 0)
        return u'-' + QStringLiteral("%1").arg(-qint64(programNo), 6, 10, QLatin1Char('0'));
    return QStringLiteral("%1").arg(programNo, 6, 10, QLatin1Char('0'));
}

QString ListDatabaseName(qint32 programNo) { return ProgramNumberText(programNo) + QStringLiteral(".mdb"); }

QString NewListDatabaseName(qint32 programNo)
{
    return ProgramNumberText(programNo) + QStringLiteral("new.mdb");
}

QString CustomerDataName(qint32 programNo)
{
    // The whole name is lower-cased after joining, so the prefix becomes "qvp".
    return (QStringLiteral("QVP") + ProgramNumberText(programNo) + QStringLiteral(".dat")).toLower();
}

QString EnvironmentReportName(qint32 programNo, const QDateTime &t)
{
    return ProgramNumberText(programNo) + u'-' + FormatDate(t, "yy_mm_dd") + u'-'
        + FormatDate(t, "hh_mm_ss") + QStringLiteral(".dat");
}


SiteLogin ParseConnectionText(const QString &plain)
{
    SiteLogin login;
    GetConnField(plain, QStringLiteral("URL"), login.host);
    GetConnField(plain, QStringLiteral("UserName"), login.user);
    GetConnField(plain, QStringLiteral("Password"), login.password);
    return login;
}

QString MakeConnectionText(const QString &host, const QString &user, const QString &password)
{
    // Each item is closed by ';', the form ParseConnectionText reads.
    return QStringLiteral("URL=%1;UserName=%2;Password=%3;").arg(host, user, password);
}

}  // namespace qvn
