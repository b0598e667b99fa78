/*
 * Reads database targets. isDatabaseUrl tells a URL from a file path by its scheme, and
 * parseDatabaseUrl splits a postgres URL into user, host, port, database and extra parameters,
 * stopping at the first problem it finds. shownDatabaseTarget masks passwords for display.
 * staysOnThisMachine and defaultSslMode ask for verify-full unless the connection stays local.
 * Refusing and masking passwords both use the same passwordName test on decoded parameter names.
 */
#include "platform/db/databaseurl.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace qvn {

namespace {

QString decoded(const QString &part)
{
    // Percent escapes are read as UTF-8 bytes; names, hosts, users and values all pass through
    // here.
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// Whether a parameter name, decoded, names a password ("password", "PassWord", and a
// name that goes on past it, such as "password=x" written with "%3D").
bool passwordName(const QString &decodedName)
{
    // A prefix test, so any decoded name that begins with "password" counts, whatever its case.
    return decodedName.startsWith(QLatin1String("password"), Qt::CaseInsensitive);
}

// One key=value item of the query, decoded.
std::pair<QString, QString> queryItem(const QString &item)
{
    // Splits at the first "=", so "a=b=c" gives ("a", "b=c"), and an item with no "=" gives an
    // empty value.
    const qsizetype eq = item.indexOf(u'=');
    return {decoded(eq < 0 ? item : item.left(eq)), eq < 0 ? QString() : decoded(item.mid(eq + 1))};
}

}  // namespace

bool isDatabaseUrl(const QString &target)
{
    // RFC 3986 scheme: a letter, then letters, digits, "+", "-" and ".".
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return re.match(target).hasMatch();
}

DatabaseUrl parseDatabaseUrl(const QString &url)
{
    using Problem = DatabaseUrl::Problem;
    DatabaseUrl t;
    // The query may not hold "#", and nothing may follow it, so a URL with a fragment, like one of
    // another scheme, is NotPostgres.
    static const QRegularExpression re(
        QStringLiteral("^postgres(?:ql)?://(?:(?<userinfo>[^@/?#]*)@)?(?<hostport>[^/?#]*)(?:/(?<db>[^?#]*))?"
                       "(?:\\?(?<query>[^#]*))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(url);
    if (!m.hasMatch()) {
        t.problem = Problem::NotPostgres;
        return t;
    }
    const QString userinfo = m.captured(QStringLiteral("userinfo"));
    const QStringList query = m.captured(QStringLiteral("query")).split(u'&', Qt::SkipEmptyParts);

    // A password anywhere is refused before anything else is said about the URL.
    bool password = userinfo.contains(u':');
    for (const QString &item : query)
        password = password || passwordName(queryItem(item).first);
    if (password) {
        t.problem = Problem::Password;
        return t;
    }

    // The user part holds no colon here, so it is decoded whole.
    t.user = decoded(userinfo);
    const QString hostport = m.captured(QStringLiteral("hostport"));
    if (hostport.contains(u',')) {
        t.problem = Problem::SeveralHosts;
        return t;
    }
    // A bracketed IPv6 address or text up to the first colon, then an optional port of digits
    // only: "[::1]:5432" gives host ::1 and port 5432, while "h:5x" is BadHost.
    static const QRegularExpression hp(QStringLiteral("^(?<host>\\[[^\\]]*\\]|[^:]*)(?::(?<port>[0-9]*))?$"));
    const auto h = hp.match(hostport);
    if (!h.hasMatch()) {
        t.problem = Problem::BadHost;
        t.detail = hostport;
        return t;
    }
    QString host = h.captured(QStringLiteral("host"));
    if (host.startsWith(u'['))
        host = host.mid(1, host.size() - 2);
    t.host = decoded(host);
    // An empty port, as in "h:", leaves t.port as it was.
    if (!h.captured(QStringLiteral("port")).isEmpty())
        t.port = h.captured(QStringLiteral("port")).toInt();
    t.database = decoded(m.captured(QStringLiteral("db")));
    // Checked before the query, so a dbname parameter cannot stand in for a missing path database.
    if (t.database.isEmpty()) {
        t.problem = Problem::NoDatabase;
        return t;
    }
    for (const QString &item : query) {
        const auto [key, value] = queryItem(item);
        static const QRegularExpression keyRe(QStringLiteral("^[a-z_]+$"));
        // Keys may hold only lower-case letters and "_", and values no ";"; the offending key goes
        // into detail.
        if (!keyRe.match(key).hasMatch() || value.contains(u';')) {
            t.problem = Problem::BadParameter;
            t.detail = key;
            return t;
        }
        // These keys override the parts taken from the path, and later items override earlier
        // ones; a port that is not a number becomes 0.
        if (key == QLatin1String("host"))
            t.host = value;
        else if (key == QLatin1String("port"))
            t.port = value.toInt();
        else if (key == QLatin1String("user"))
            t.user = value;
        else if (key == QLatin1String("dbname"))
            t.database = value;
        else
            t.parameters.append({key, value});
    }
    return t;
}

// File paths come back unchanged; a URL the pattern cannot split is shown only as "<URL>".
QString shownDatabaseTarget(const QString &target)
{
    if (!isDatabaseUrl(target))
        return target;
    // scheme://[userinfo@]rest[?query][#fragment], each part shown without a password.
    static const QRegularExpression re(
        QStringLiteral("^(?<scheme>[^:]*://)(?:(?<userinfo>[^@/?#]*)@)?(?<rest>[^?#]*)(?:\\?(?<query>[^#]*))?(?<frag>#.*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(target);
    if (!m.hasMatch())
        return QStringLiteral("<URL>");
    QString shown = m.captured(QStringLiteral("scheme"));
    if (m.hasCaptured(QStringLiteral("userinfo"))) {
        const QString userinfo = m.captured(QStringLiteral("userinfo"));
        const qsizetype colon = userinfo.indexOf(u':');
        // "u:secret@" is shown as "u:***@"; a user part without a colon is shown as it is.
        shown += (colon < 0 ? userinfo : userinfo.left(colon) + QStringLiteral(":***")) + u'@';
    }
    shown += m.captured(QStringLiteral("rest"));
    if (m.hasCaptured(QStringLiteral("query"))) {
        QStringList items;
        for (const QString &item : m.captured(QStringLiteral("query")).split(u'&')) {
            const qsizetype eq = item.indexOf(u'=');
            const QString name = eq < 0 ? item : item.left(eq);
            // Each name is decoded before the test, and a password item is replaced whole by
            // "password=***", however it was spelled.
            items << (passwordName(decoded(name)) ? QStringLiteral("password=***") : item);
        }
        shown += u'?' + items.join(u'&');
    }
    // A fragment means nothing to the client library; it is not shown.
    return shown;
}

namespace {

bool loopbackName(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("127.0.0.1")
           || host == QLatin1String("::1");
}

}  // namespace

bool staysOnThisMachine(const QString &host, const QString &hostaddr)
{
    // With hostaddr the connection goes to that address whatever the host says.
    if (!hostaddr.isEmpty())
        return loopbackName(hostaddr) && hostaddr.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
    // Empty: the client library's default, a Unix socket. A path or an abstract socket ("@").
    if (host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@'))
        return true;
    return loopbackName(host);
}

QString defaultSslMode(const QString &host, const QString &hostaddr)
{
    // Local connections get an empty mode and any other host gets "verify-full".
    return staysOnThisMachine(host, hostaddr) ? QString() : QStringLiteral("verify-full");
}

}  // namespace qvn
