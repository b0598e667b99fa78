/*
 * Provides the plumbing that qvn-admin commands share: UTF-8 output to stdout and stderr, argument
 * parsing that prints each command's own help, and the resolution of the two key bytes.
 * resolveKeys takes each key from its option when that is given, and otherwise from the program
 * folder: key A from qvn.conf, and key B from qv.ini, decoded in the code page that qvn.conf
 * names. The conf file is loaded at most once and is shared by both keys. addKeyOptions has to run
 * on the parser before parseCommand parses, so that resolveKeys finds the options.
 */
#include "cli.h"

#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "startup/settingsfile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace qvn::admin {

namespace {

std::optional<quint8> parseKey(const QString &text)
{
    // Accepts one or two hex digits of either case, e.g. "7" or "7f"; empty text, three digits or
    // a stray space give nullopt.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return KeyByteFromText(text);
}

// The "暗号１" item of qv.ini, read as the program reads the file at start: decoded from
// the code page the installation's qvn.conf names and split into items by the program's
// own rules. Returns nullopt, with the reason in *error, when the file cannot be read or
// the program would refuse it.
std::optional<QString> keyByteTextFromQvIni(const QString &path, const QString &codePage, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    // Only this file is read in the installation's code page; the files the tool writes
    // keep the default one.
    const QString previous = ansiCodePage();
    // The global code page is switched only for this decode and is put back straight after, before
    // the result is checked, so whatever is written later uses the earlier page again.
    setAnsiCodePage(codePage);
    const auto text = decodeAnsi(bytes);
    setAnsiCodePage(previous);
    if (!text) {
        *error = QStringLiteral("%1 is not text in the code page %2").arg(path, codePage);
        return std::nullopt;
    }
    SettingsFileValues values;
    QString refused;
    // The items go through the same rules the program applies at start, with a callback that
    // ignores its text; the reason for a refusal comes back in refused.
    if (!ApplySettingsItems(SplitSettingsItems(*text), values, [](const QString &) {}, &refused)) {
        *error = QStringLiteral("%1: %2").arg(path, refused);
        return std::nullopt;
    }
    // This is the item's raw text; the caller trims it and checks it as hex, so an absent or odd
    // value is rejected there.
    return values.keyByteText;
}

}  // namespace

void out(const QString &text) { std::fputs(text.toUtf8().constData(), stdout); }
void err(const QString &text) { std::fputs(text.toUtf8().constData(), stderr); }

QString helpOf(const QCommandLineParser &p, const QString &command)
{
    // Replaces the program path between "Usage: " and the first " [". For example, "Usage:
    // /opt/qvn-admin [options] MASTER" becomes "Usage: create-master [options] MASTER". Text that
    // lacks either marker is returned unchanged.
    QString text = p.helpText();
    const qsizetype options = text.indexOf(QLatin1String(" ["));
    if (text.startsWith(QLatin1String("Usage: ")) && options > 0)
        text.replace(7, options - 7, command);
    return text;
}

bool parseCommand(QCommandLineParser &p, const QStringList &args, int positionals)
{
    // The help option has to exist before parsing, so that --help is recognised instead of being
    // reported as unknown.
    p.addHelpOption();
    // parse treats args[0] as the program name, so the command's own name is never counted as a
    // positional argument.
    if (!p.parse(args)) {
        err(QStringLiteral("qvn-admin: %1\n").arg(p.errorText()));
        return false;
    }
    if (p.isSet(QStringLiteral("help"))) {
        out(helpOf(p, args.value(0)));
        // Help ends the process at once with status 0, so callers never get a return for --help.
        std::exit(0);
    }
    // A wrong count prints the count error and then the help, both to standard error, e.g.
    // "expected 3 argument(s), found 2".
    if (p.positionalArguments().size() != positionals) {
        err(QStringLiteral("qvn-admin: expected %1 argument(s), found %2\n\n")
                .arg(positionals)
                .arg(p.positionalArguments().size()));
        err(helpOf(p, args.value(0)));
        return false;
    }
    return true;
}

void addKeyOptions(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("key-a"), QStringLiteral("Fixed key byte A, two hexadecimal digits."),
                 QStringLiteral("XX")});
    p.addOption({QStringLiteral("key-b"), QStringLiteral("Key byte B (\"暗号１\" of qv.ini), two hexadecimal digits."),
                 QStringLiteral("YY")});
    p.addOption({QStringLiteral("program-folder"),
                 QStringLiteral("Read key A from DIR/qvn.conf and key B from DIR/qv.ini when not given."),
                 QStringLiteral("DIR")});
}

std::optional<Keys> resolveKeys(const QCommandLineParser &p)
{
    Keys k;
    const QString folder = p.value(QStringLiteral("program-folder"));
    // qvn.conf of the program folder, read when a key has to come from the folder.
    std::optional<QvnConfig> conf;
    // Loads qvn.conf from the folder into conf and prints the reason on failure. It runs at most
    // once, because key B reuses a conf already loaded for key A.
    auto loadConf = [&] {
        QString error;
        conf = QvnConfig::load(QDir(folder).filePath(QStringLiteral("qvn.conf")), &error);
        if (!conf)
            err(QStringLiteral("qvn-admin: %1\n").arg(error));
        return conf.has_value();
    };
    // An explicit --key-a wins over the folder, and a value that does not parse fails even when a
    // folder is also given.
    if (p.isSet(QStringLiteral("key-a"))) {
        const auto v = parseKey(p.value(QStringLiteral("key-a")));
        if (!v) {
            err(QStringLiteral("qvn-admin: --key-a needs two hexadecimal digits, not \"%1\"\n")
                    .arg(p.value(QStringLiteral("key-a"))));
            return std::nullopt;
        }
        k.a = *v;
    } else if (!folder.isEmpty()) {
        if (!loadConf())
            return std::nullopt;
        k.a = conf->keyA;
    } else {
        err(QStringLiteral("qvn-admin: key A missing: give --key-a or --program-folder\n"));
        return std::nullopt;
    }
    if (p.isSet(QStringLiteral("key-b"))) {
        const auto v = parseKey(p.value(QStringLiteral("key-b")));
        if (!v) {
            err(QStringLiteral("qvn-admin: --key-b needs two hexadecimal digits, not \"%1\"\n")
                    .arg(p.value(QStringLiteral("key-b"))));
            return std::nullopt;
        }
        k.b = *v;
    } else if (!folder.isEmpty()) {
        // Key B needs qvn.conf only for its code page, so the file is loaded here when key A came
        // from --key-a.
        if (!conf && !loadConf())
            return std::nullopt;
        const QString ini = QDir(folder).filePath(QStringLiteral("qv.ini"));
        QString error;
        const auto text = keyByteTextFromQvIni(ini, conf->codePage, &error);
        if (!text) {
            err(QStringLiteral("qvn-admin: %1\n").arg(error));
            return std::nullopt;
        }
        // The item is trimmed before the hex check, so spaces around it in qv.ini do not make it
        // unusable.
        const auto v = parseKey(text->trimmed());
        if (!v) {
            err(QStringLiteral("qvn-admin: %1 has no usable \"暗号１\" item\n").arg(ini));
            return std::nullopt;
        }
        k.b = *v;
    } else {
        err(QStringLiteral("qvn-admin: key B missing: give --key-b or --program-folder\n"));
        return std::nullopt;
    }
    return k;
}

}  // namespace qvn::admin
