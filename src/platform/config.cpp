#include "platform/config.h"

#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace qvn {

namespace {

// qvn.conf allows comments after a value: "ftp=21   ; the FTP port".
QString stripComments(const QString &text)
{
    QStringList out;
    for (QString line : text.split(u'\n')) {
        const QString t = line.trimmed();
        if (t.startsWith(u'#') || t.startsWith(u';')) {
            out << QString();
            continue;
        }
        for (qsizetype i = 1; i < line.size(); ++i) {
            if ((line[i] == u';' || line[i] == u'#') && line[i - 1].isSpace()) {
                line.truncate(i);
                break;
            }
        }
        out << line;
    }
    return out.join(u'\n');
}

constexpr qint64 kMaxCaFileBytes = 16 << 20;  // more is not a CA file

bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v == 0 || v > 65535)
        return false;
    *port = static_cast<quint16>(v);
    return true;
}

// A setting that takes one of two words (written in any case): true for `on`, false for
// `off`, nullopt for anything else.
std::optional<bool> twoWaySetting(const QString &text, QStringView off, QStringView on)
{
    const QString word = text.trimmed().toLower();
    if (word == off)
        return false;
    if (word == on)
        return true;
    return std::nullopt;
}

// An in-house database target: a PostgreSQL URL as written, or a file path made absolute
// from the program folder. Empty with *reason set when it cannot be used.
QString databaseTarget(const QString &value, const QString &programFolder, QString *reason)
{
    const QString v = value.trimmed();
    if (v.isEmpty()) {
        *reason = QStringLiteral("（空です）");
        return QString();
    }
    if (!v.contains(QStringLiteral("://")))
        return QDir::cleanPath(QDir(programFolder).absoluteFilePath(v));
    const QUrl url(v, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || scheme != u"postgresql") {
        *reason = QStringLiteral("（データベースファイルのパスか postgresql:// の URL を書いてください）");
        return QString();
    }
    if (!url.password().isEmpty() || url.userInfo().contains(u':')
        || QUrlQuery(url).hasQueryItem(QStringLiteral("password"))) {
        *reason = QStringLiteral("（パスワードは qvn.conf に書けません。~/.pgpass、PGPASSFILE または PGPASSWORD で渡してください）");
        return QString();
    }
    QString dbname = url.path();
    if (dbname.startsWith(u'/'))
        dbname.remove(0, 1);
    if (dbname.isEmpty() || dbname.contains(u'/')) {
        *reason = QStringLiteral("（URL にデータベース名がありません）");
        return QString();
    }
    return v;
}

// The value as a message may show it: a password in the URL is masked.
QString shownTarget(const QString &value)
{
    if (!value.contains(QStringLiteral("://")))
        return value;
    QUrl url(value.trimmed());
    if (!url.isValid())
        return QStringLiteral("<URL>");
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("***"));
        url.setQuery(query);
    }
    return url.toString();
}

}  // namespace

std::optional<QvnConfig> QvnConfig::load(const QString &path, QString *error)
{
    QvnConfig c;
    QFile f(path);
    if (!f.exists())
        return c;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("qvn.conf を読めません: %1 (%2)").arg(path, f.errorString());
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(f.readAll());
    if (utf8.hasError()) {
        *error = QStringLiteral("qvn.conf は UTF-8 ではありません: %1").arg(path);
        return std::nullopt;
    }
    const ProfileText ini = ProfileText::parse(stripComments(text));
    auto bad = [&](const QString &key, const QString &value) {
        *error = QStringLiteral("qvn.conf の値が正しくありません: %1=%2 (%3)").arg(key, value, path);
        return std::nullopt;
    };

    for (int i = 0; i < 3; ++i)
        c.host[i] = ini.value(QStringLiteral("sites"), QStringLiteral("host%1").arg(i), QString());
    if (auto v = ini.value(QStringLiteral("ports"), QStringLiteral("ftp")); v && !parsePort(*v, &c.ftpPort))
        return bad(QStringLiteral("[ports] ftp"), *v);
    if (auto v = ini.value(QStringLiteral("ports"), QStringLiteral("http")); v && !parsePort(*v, &c.httpPort))
        return bad(QStringLiteral("[ports] http"), *v);
    if (auto v = ini.value(QStringLiteral("scramble"), QStringLiteral("key_a"))) {
        bool ok = false;
        const uint k = v->toUInt(&ok, 16);
        if (!ok || v->size() != 2 || k > 255)
            return bad(QStringLiteral("[scramble] key_a"), *v);
        c.keyA = static_cast<quint8>(k);
    }
    c.inhouseServer = ini.value(QStringLiteral("inhouse"), QStringLiteral("server"), QString());
    if (auto v = ini.value(QStringLiteral("text"), QStringLiteral("codepage"))) {
        if (v->isEmpty() || !codePageAvailable(*v))
            return bad(QStringLiteral("[text] codepage"), *v);
        c.codePage = *v;
    }
    if (auto v = ini.value(QStringLiteral("ui"), QStringLiteral("mode"))) {
        const QString m = v->toLower();
        if (m == u"auto")
            c.uiMode = UiMode::Auto;
        else if (m == u"window")
            c.uiMode = UiMode::Window;
        else if (m == u"console")
            c.uiMode = UiMode::Console;
        else
            return bad(QStringLiteral("[ui] mode"), *v);
    }
    if (auto v = ini.value(QStringLiteral("system"), QStringLiteral("shutdown_command"))) {
        if (v->trimmed().isEmpty())
            return bad(QStringLiteral("[system] shutdown_command"), *v);
        c.shutdownCommand = *v;
    }
    if (auto v = ini.value(QStringLiteral("security"), QStringLiteral("updater_key"))) {
        // A key that is named but unusable must stop the start, never mean "no checks".
        const auto key = DecodePublicKey(v->trimmed());
        if (!key)
            return bad(QStringLiteral("[security] updater_key"), *v);
        c.updaterKey = *key;
    }
    if (auto v = ini.value(QStringLiteral("transfer"), QStringLiteral("connections"))) {
        bool ok = false;
        const uint n = v->toUInt(&ok);
        if (!ok || n < 1 || n > uint(kMaxConnections))
            return bad(QStringLiteral("[transfer] connections"), *v);
        c.connections = int(n);
    }
    const QString programFolder = QFileInfo(path).absolutePath();
    for (const auto &[key, target] : {std::pair{QStringLiteral("update_info_db"), &c.updateInfoDb},
                                      std::pair{QStringLiteral("master_db"), &c.masterDb}}) {
        if (auto v = ini.value(QStringLiteral("inhouse"), key)) {
            QString reason;
            *target = databaseTarget(*v, programFolder, &reason);
            if (target->isEmpty()) {
                *error = QStringLiteral("qvn.conf の値が正しくありません: [inhouse] %1=%2 %3 (%4)")
                             .arg(key, shownTarget(*v), reason, path);
                return std::nullopt;
            }
        }
    }
    if (auto v = ini.value(QStringLiteral("security"), QStringLiteral("ftps"))) {
        const auto required = twoWaySetting(*v, u"off", u"required");
        if (!required)
            return bad(QStringLiteral("[security] ftps"), *v);
        c.ftpsRequired = *required;
    }
    if (auto v = ini.value(QStringLiteral("security"), QStringLiteral("ca_file"))) {
        // A named file that holds no certificate would leave only the system's store:
        // refused, so that a typing error shows at start-up instead of as failed logins.
        // A relative path is taken from the program folder.
        // (Only the PEM marker is looked for: the file is read before the application
        // object exists, and the TLS library is set up only with it.)
        const QString file = QFileInfo(QFileInfo(path).absoluteDir(), v->trimmed()).absoluteFilePath();
        QFile pem(file);
        if (v->trimmed().isEmpty() || QFileInfo(file).isDir() || !pem.open(QIODevice::ReadOnly)
            || !pem.read(kMaxCaFileBytes).contains("-----BEGIN CERTIFICATE-----"))
            return bad(QStringLiteral("[security] ca_file"), *v);
        c.caFile = file;
    }
    if (auto v = ini.value(QStringLiteral("http"), QStringLiteral("scheme"))) {
        const auto https = twoWaySetting(*v, u"http", u"https");
        if (!https)
            return bad(QStringLiteral("[http] scheme"), *v);
        c.https = *https;
        if (c.https && !ini.value(QStringLiteral("ports"), QStringLiteral("http")))
            c.httpPort = 443;
    }
    return c;
}

}  // namespace qvn
