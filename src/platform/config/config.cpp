#include "platform/config/config.h"

#include "platform/os/codepage.h"
#include "platform/db/databaseurl.h"
#include "platform/os/profile.h"
#include "platform/crypto/signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// from the program folder (the rule of platform/db/databaseurl.h tells them apart). Empty
// with *reason set when it cannot be used.
QString databaseTarget(const QString &value, const QString &programFolder, QString *reason)
{
    const QString v = value.trimmed();
    if (v.isEmpty()) {
        *reason = QStringLiteral("（空です）");
        return QString();
    }
    if (!isDatabaseUrl(v))
        return QDir::cleanPath(QDir(programFolder).absoluteFilePath(v));
    switch (parseDatabaseUrl(v).problem) {
    case DatabaseUrl::Problem::None:
        return v;
    case DatabaseUrl::Problem::Password:
        *reason = QStringLiteral("（パスワードは qvn.conf に書けません。~/.pgpass、PGPASSFILE または PGPASSWORD で渡してください）");
        return QString();
    case DatabaseUrl::Problem::NoDatabase:
        *reason = QStringLiteral("（URL にデータベース名がありません）");
        return QString();
    default:
        *reason = QStringLiteral("（データベースファイルのパスか postgresql:// の URL を書いてください）");
        return QString();
    }
}

// The value as a message may show it: a password in the URL is masked.
QString shownTarget(const QString &value)
{
    return isDatabaseUrl(value.trimmed()) ? shownDatabaseTarget(value.trimmed()) : value;
}

// A key that would put a password into qvn.conf itself: "password…", "passwd…", "pwd…",
// "pass" or "pass" and a digit, in any section. Only [sites] password_file0..2, which
// name a file, are allowed.
bool isPasswordKey(const QString &section, const QString &key)
{
    const QString k = key.trimmed().toLower();
    if (section.trimmed().compare(QStringLiteral("sites"), Qt::CaseInsensitive) == 0 && k.size() == 14
        && k.startsWith(QStringLiteral("password_file")) && k.back() >= u'0' && k.back() <= u'2')
        return false;
    return k.startsWith(QStringLiteral("password")) || k.startsWith(QStringLiteral("passwd"))
           || k.startsWith(QStringLiteral("pwd")) || k == u"pass"
           || (k.size() == 5 && k.startsWith(QStringLiteral("pass")) && k.back().isDigit());
}

// A user name or password FTP can carry: not empty, no control characters (a line end
// would end the command early).
bool isLoginText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return false;
    }
    return true;
}

constexpr qint64 kMaxPasswordFileBytes = 4096;  // more is not a password file

// The password a site's password file holds: its text (UTF-8) without the line end after
// it. The file must be a regular file owned by the user the program runs as, with no
// rights for group or others (0600 or 0400): a password others can read is no secret.
// nullopt with *reason set otherwise. The checks are made on the opened file, so that
// the file read is the file checked.
std::optional<QString> readPasswordFile(const QString &file, QString *reason)
{
    const QString shown = QDir::toNativeSeparators(file);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *reason = QStringLiteral("（パスワードのファイル %1 を開けません: %2）").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("（パスワードのファイル %1 が普通のファイルではありません）").arg(shown);
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        *reason = QStringLiteral("（パスワードのファイル %1 の所有者がこのプログラムを動かすユーザーではありません）").arg(shown);
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) {
        *reason = QStringLiteral("（パスワードのファイル %1 の権限が %2 です。所有者だけが読めるよう 0600 にしてください）")
                      .arg(shown, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[1024];
    while (bytes.size() <= kMaxPasswordFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = QStringLiteral("（パスワードのファイル %1 を読めません: %2）").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    if (bytes.size() > kMaxPasswordFileBytes) {
        *reason = QStringLiteral("（パスワードのファイル %1 が大きすぎます）").arg(shown);
        return std::nullopt;
    }
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = utf8.decode(bytes);
    if (utf8.hasError() || !isLoginText(password)) {
        *reason = QStringLiteral("（パスワードのファイル %1 には UTF-8 のパスワードを 1 行だけ書いてください）").arg(shown);
        return std::nullopt;
    }
    return password;
}

// [sites] user0..2 with their passwords; see QvnConfig::siteLogin. False with *error set
// on a setting that cannot be used. Nothing of a password is ever put into a message.
bool readSiteLogins(const ProfileText &ini, const QString &path, QvnConfig &c, QString *error)
{
    const QString programFolder = QFileInfo(path).absolutePath();
    for (const auto &section : ini.sections()) {
        for (const auto &entry : section.entries) {
            if (isPasswordKey(section.name, entry.key)) {
                *error = QStringLiteral("qvn.conf にパスワードは書けません: [%1] %2（サイトのパスワードは [sites] "
                                        "password_fileN に名前を書いたファイル（権限 0600）か環境変数 "
                                        "QVN_SITEN_PASSWORD で渡してください） (%3)")
                             .arg(section.name.trimmed(), entry.key.trimmed(), path);
                return false;
            }
        }
    }
    const QString sites = QStringLiteral("sites");
    for (int i = 0; i < 3; ++i) {
        const QString userKey = QStringLiteral("user%1").arg(i);
        const QString fileKey = QStringLiteral("password_file%1").arg(i);
        const QString variable = QvnConfig::sitePasswordVariable(i);
        const auto user = ini.value(sites, userKey);
        const auto file = ini.value(sites, fileKey);
        auto refuse = [&](const QString &key, const QString &value, const QString &reason) {
            *error = QStringLiteral("qvn.conf の値が正しくありません: [sites] %1=%2%3 (%4)").arg(key, value, reason, path);
            return false;
        };
        if (!user) {
            // The environment alone changes nothing: a site's login is set by its user.
            if (file)
                return refuse(fileKey, *file, QStringLiteral("（%1 がありません）").arg(userKey));
            continue;
        }
        if (!isLoginText(*user))
            return refuse(userKey, *user, QStringLiteral("（ユーザー名が空か、制御文字を含んでいます）"));
        if (c.host[i].isEmpty())
            return refuse(userKey, *user, QStringLiteral("（host%1 がありません）").arg(i));
        const QString fromEnvironment = qEnvironmentVariable(variable.toLatin1().constData());
        QString password;
        if (file) {
            if (!fromEnvironment.isEmpty())
                return refuse(fileKey, *file, QStringLiteral("（環境変数 %1 もあります。どちらか一方にしてください）").arg(variable));
            const QString named = file->trimmed();
            QString reason;
            const auto read = named.isEmpty()
                ? std::nullopt
                : readPasswordFile(QFileInfo(QDir(programFolder), named).absoluteFilePath(), &reason);
            if (!read)
                return refuse(fileKey, *file, reason.isEmpty() ? QStringLiteral("（空です）") : reason);
            password = *read;
        } else if (!fromEnvironment.isEmpty()) {
            if (!isLoginText(fromEnvironment)) {
                *error = QStringLiteral("環境変数 %1 のパスワードが使えません（制御文字を含んでいます）: [sites] %2 (%3)")
                             .arg(variable, userKey, path);
                return false;
            }
            password = fromEnvironment;
        } else {
            return refuse(userKey, *user, QStringLiteral("（パスワードがありません。[sites] %1 にファイルを書くか、環境変数 %2 で渡してください）")
                                              .arg(fileKey, variable));
        }
        c.siteLogin[i] = {*user, password};
    }
    return true;
}

}  // namespace

std::optional<QvnConfig::UiMode> QvnConfig::parseUiMode(const QString &word)
{
    const QString m = word.toLower();
    if (m == u"auto")
        return UiMode::Auto;
    if (m == u"window")
        return UiMode::Window;
    if (m == u"console")
        return UiMode::Console;
    return std::nullopt;
}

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
    if (!readSiteLogins(ini, path, c, error))
        return std::nullopt;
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
        const auto mode = parseUiMode(*v);
        if (!mode)
            return bad(QStringLiteral("[ui] mode"), *v);
        c.uiMode = *mode;
    }
    if (auto v = ini.value(QStringLiteral("system"), QStringLiteral("shutdown_command"))) {
        if (v->trimmed().isEmpty())
            return bad(QStringLiteral("[system] shutdown_command"), *v);
        c.shutdownCommand = *v;
    }
    if (auto v = ini.value(QStringLiteral("security"), QStringLiteral("updater_key"))) {
        // A key that is named but unusable must stop the start, never mean "no checks".
        const auto keys = DecodePublicKeys(v->trimmed());
        if (!keys)
            return bad(QStringLiteral("[security] updater_key"), *v);
        c.updaterKeys = *keys;
    }
    if (auto v = ini.value(QStringLiteral("transfer"), QStringLiteral("connections"))) {
        bool ok = false;
        const uint n = v->toUInt(&ok);
        if (!ok || n < 1 || n > uint(kMaxConnections))
            return bad(QStringLiteral("[transfer] connections"), *v);
        c.connections = int(n);
    }
    if (auto v = ini.value(QStringLiteral("transfer"), QStringLiteral("pipelining"))) {
        const auto on = twoWaySetting(*v, u"off", u"on");
        if (!on)
            return bad(QStringLiteral("[transfer] pipelining"), *v);
        c.pipelining = *on;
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
