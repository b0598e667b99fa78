// qvn-admin create-master and add-cd-files: the master database (Master.accdb) with a CD
// configuration table per published site and path, and the files of the CDs in it.
#include "cdtablecommands.h"

#include "authoring/cdtable.h"
#include "common/unscramble.h"
#include "platform/database.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

using namespace qvn;

namespace {

void out(const QString &text) { std::fputs(text.toUtf8().constData(), stdout); }
void err(const QString &text) { std::fputs(text.toUtf8().constData(), stderr); }

// The parser's help with the command's name ("qvn-admin create-master") on its usage line.
QString helpOf(const QCommandLineParser &p, const QString &command)
{
    QString text = p.helpText();
    const qsizetype options = text.indexOf(QLatin1String(" ["));
    if (text.startsWith(QLatin1String("Usage: ")) && options > 0)
        text.replace(7, options - 7, command);
    return text;
}

bool parse(QCommandLineParser &p, const QStringList &args, int positionals)
{
    p.addHelpOption();
    if (!p.parse(args)) {
        err(QStringLiteral("qvn-admin: %1\n").arg(p.errorText()));
        return false;
    }
    if (p.isSet(QStringLiteral("help"))) {
        out(helpOf(p, args.value(0)));
        std::exit(0);
    }
    if (p.positionalArguments().size() != positionals) {
        err(QStringLiteral("qvn-admin: expected %1 argument(s), found %2\n\n")
                .arg(positionals)
                .arg(p.positionalArguments().size())
            + helpOf(p, args.value(0)));
        return false;
    }
    return true;
}

std::optional<quint8> keyOption(const QCommandLineParser &p, const QString &name)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
    const QString v = p.value(name);
    if (!hex.match(v).hasMatch()) {
        err(QStringLiteral("qvn-admin: --%1 needs two hexadecimal digits, not \"%2\"\n").arg(name, v));
        return std::nullopt;
    }
    return KeyByteFromText(v);
}

int reportError(const QString &file, const ManifestError &e)
{
    err(e.line() > 0 ? QStringLiteral("qvn-admin: %1:%2: %3\n").arg(file).arg(e.line()).arg(e.message())
                     : QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    return 1;
}

}  // namespace

int cmdCreateMaster(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Creates the CD configuration table of one published site and path in an in-house\n"
        "master database (Master.accdb), creating the database when it does not exist. The\n"
        "table is named as the publishing run looks it up: T_CD構成ファイル_ + HOST with \".\"\n"
        "turned into \"_\" and \"-\" removed + \"_\" + PATH with \"/\" turned into \"_\". HOST and\n"
        "PATH are the target of the first \"Data Setting\" entry of mainte.txt (e.g. www/dload/)."));
    p.addPositionalArgument(QStringLiteral("MASTER"), QStringLiteral("The master database, e.g. Master.accdb."));
    p.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The published site's host name."));
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The published path, e.g. www/dload/."));
    if (!parse(p, args, 3))
        return 2;
    const QStringList a = p.positionalArguments();
    try {
        out(QStringLiteral("%1: table %2\n").arg(a[0], CreateCdTable(a[0], a[1], a[2])));
        return 0;
    } catch (const ManifestError &e) {
        return reportError(a[0], e);
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}

int cmdAddCdFiles(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Adds the files of a CSV manifest (UTF-8) to the CD configuration table of HOST and\n"
        "PATH in a master database, all rows or none, one row per line:\n"
        "  cd,site_class,connection,variable_path,inhouse_path,fixed_path,name,size[,published]\n"
        "cd is the CD number (only numbers above 1 are published); connection is the plain\n"
        "connection text of the site customers fetch from (URL=host;UserName=user;Password=pw;),\n"
        "stored scrambled; variable_path is matched against mainte.txt's Data Setting \"From Path\";\n"
        "the file is inhouse_path + fixed_path + name on the in-house server; an empty size is\n"
        "measured from that file; published (yyyy-MM-dd HH:mm:ss) is the time last published,\n"
        "empty for a file never published. A first line starting with \"cd\" is a header. Lines\n"
        "starting with # are comments."));
    p.addOption({QStringLiteral("key-a"), QStringLiteral("Fixed key byte A, two hexadecimal digits."),
                 QStringLiteral("XX")});
    p.addOption({QStringLiteral("key-b"), QStringLiteral("Key byte B (\"暗号１\" of qv.ini), two hexadecimal digits."),
                 QStringLiteral("YY")});
    p.addPositionalArgument(QStringLiteral("MASTER"), QStringLiteral("The master database, e.g. Master.accdb."));
    p.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The published site's host name."));
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The published path, e.g. www/dload/."));
    p.addPositionalArgument(QStringLiteral("MANIFEST"), QStringLiteral("The CSV manifest."));
    if (!parse(p, args, 4))
        return 2;
    if (!p.isSet(QStringLiteral("key-a")) || !p.isSet(QStringLiteral("key-b"))) {
        err(QStringLiteral("qvn-admin: give both --key-a and --key-b\n"));
        return 2;
    }
    const auto keyA = keyOption(p, QStringLiteral("key-a"));
    const auto keyB = keyOption(p, QStringLiteral("key-b"));
    if (!keyA || !keyB)
        return 2;
    const QStringList a = p.positionalArguments();
    QFile f(a[3]);
    if (!f.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(a[3], f.errorString()));
        return 1;
    }
    const QString text = QString::fromUtf8(f.readAll());
    try {
        const auto rows = ParseCdManifest(text);
        const QString table = AddCdFiles(a[0], a[1], a[2], rows, *keyA, *keyB);
        out(QStringLiteral("%1: %2 rows added to %3\n").arg(a[0]).arg(rows.size()).arg(table));
        return 0;
    } catch (const ManifestError &e) {
        return reportError(a[3], e);
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}
