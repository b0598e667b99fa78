#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qvn {

struct Installation;
struct QvnConfig;

// ---- the three update sites ----

// One entry of the site table. The host comes from qvn.conf ([sites] host0..host2); the
// folders are fixed, and so are the user and password unless qvn.conf sets the site's
// own login ([sites] userN and its password, see QvnConfig::siteLogin).
struct SiteEntry
{
    QString host;
    QString user;
    QString password;
    QString root;            // site root, relative to the FTP login folder
    QString dload;           // download folder on the customer side (no leading "/")
    QString publishDload;    // download folder as the publishing side names it
    QString lineTestRoot;    // root the line-speed check uses on this host
};

inline constexpr int kSiteCount = 3;

// The entry of a site index (0..2) with its host from qvn.conf; an index outside the
// table gives an empty entry.
SiteEntry Site(const QvnConfig &config, int index);

// The site a run currently works on.
struct CurrentSite
{
    QString host;
    QString user;
    QString password;
    QString dload;
    bool operator==(const CurrentSite &) const = default;
};

// The URL of a file on a site's web server: "http://" (or "https://" when qvn.conf's
// [http] scheme asks for it) & host & "/" & path. The port is added by the download.
QString SiteUrl(const QvnConfig &config, const QString &host, const QString &path);

// Before a list or data file is fetched by FTP: when the host is that of rental host 1
// or 2, user and password go back to that entry's (its configured login when qvn.conf
// sets one), whatever a redirection supplied.
void ResetWellKnownLogin(const QvnConfig &config, CurrentSite &site);

// The login a connection is made with. Connection texts in lists, in mainte.txt and in the
// CD configuration table name the sites with their built-in logins; when qvn.conf sets a
// site's own login, a connection whose host is that site's host (compared exactly) and
// whose user and password are that site's built-in ones gets the configured user and
// password. Anything else is left as it is, so a configured login only ever goes to its
// own site's host.
void UseConfiguredLogin(const QvnConfig &config, const QString &host, QString &user, QString &password);

// A login as the logs show it: host & user & password run together, except that a
// password qvn.conf's configuration supplied (from its file or the environment) shows as
// "****". Built-in logins are shown as they always were.
QString LoggedLogin(const QvnConfig &config, const QString &host, const QString &user, const QString &password);
QString LoggedLogin(const Installation &inst, const QString &host, const QString &user, const QString &password);

// ---- local layout ----

// The base folder: the program folder's path before its first "sys" (found without
// regard to case; the base keeps its own case). nullopt when the path holds no "sys",
// which is a configuration error.
std::optional<QString> BaseFolder(const QString &programFolder);
// Base folder & "Dload" & separator (the separator the path itself uses).
std::optional<QString> DownloadFolder(const QString &programFolder);

// The local download folder of an installation, from its program folder, with a
// trailing "/". A program folder without "sys" in its path has none: raises RunError.
QString LocalDownloadFolder(const Installation &inst);

// ---- program-number file names ----

// The program number as six digits with leading zeros (123 -> "000123").
QString ProgramNumberText(qint32 programNo);
QString ListDatabaseName(qint32 programNo);       // "000123.mdb"
QString NewListDatabaseName(qint32 programNo);    // "000123new.mdb"
QString CustomerDataName(qint32 programNo);       // "qvp000123.dat"
QString EnvironmentReportName(qint32 programNo, const QDateTime &t);  // "000123-26_12_07-09_05_30.dat"

// Remote file names.
inline constexpr const char *kAllStopFile = "allteishi.txt";
inline constexpr const char *kLineTestFile = "itest.txt";
inline constexpr const char *kLineTestFileMainte = "idown.txt";
inline constexpr const char *kUpdaterFile = "qvn_update.exe";
inline constexpr const char *kMainteFile = "mainte.txt";
inline constexpr const char *kListStopFile = "teishi.txt";

// ---- connection texts ----

// The "URL", "UserName" and "Password" items of a plain connection text, each read as
// key "=" value ";" (an item that is missing or lacks its closing ";" is empty).
struct SiteLogin
{
    QString host;
    QString user;
    QString password;
};
SiteLogin ParseConnectionText(const QString &plain);
QString MakeConnectionText(const QString &host, const QString &user, const QString &password);

}  // namespace qvn
