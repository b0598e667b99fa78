// qvn-admin create-master and add-cd-files: the master database (Master.accdb) with a CD
// configuration table per published site and path, and the files of the CDs in it.
#include "cdtablecommands.h"

#include "cli.h"
#include "authoring/cdtable.h"
#include "common/unscramble.h"
#include "platform/db/database.h"

#include <QCommandLineParser>
#include <QFile>

#include <cstdio>
#include <optional>

using namespace qvn;
using namespace qvn::admin;

namespace {

// Prints a manifest or table error. With a line number above 0 it prints file:line: message, e.g.
// "qvn-admin: rows.csv:4: ...", and otherwise the message alone, without the file name. Returns 1,
// the exit status the commands pass on for a failed run.
int reportError(const QString &file, const ManifestError &e)
{
    err(e.line() > 0 ? QStringLiteral("qvn-admin: %1:%2: %3\n").arg(file).arg(e.line()).arg(e.message())
                     : QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    return 1;
}

}  // namespace

// create-master returns exit status 2 for a usage error and 1 when the table cannot be made. It
// returns 0 after printing the master path and the table name that CreateCdTable returns.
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
    if (!parseCommand(p, args, 3))
        return 2;
    const QStringList a = p.positionalArguments();
    try {
        // a[0], a[1] and a[2] are MASTER, HOST and PATH, in the order they were declared above.
        out(QStringLiteral("%1: table %2\n").arg(a[0], CreateCdTable(a[0], a[1], a[2])));
        return 0;
    } catch (const ManifestError &e) {
        // Errors from CreateCdTable are reported against the master database path, because this
        // command has no manifest.
        return reportError(a[0], e);
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}

// add-cd-files resolves the key bytes before it touches any file, so missing or malformed keys end
// with status 2 and nothing is read or written.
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
    addKeyOptions(p);
    p.addPositionalArgument(QStringLiteral("MASTER"), QStringLiteral("The master database, e.g. Master.accdb."));
    p.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The published site's host name."));
    p.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("The published path, e.g. www/dload/."));
    p.addPositionalArgument(QStringLiteral("MANIFEST"), QStringLiteral("The CSV manifest."));
    if (!parseCommand(p, args, 4))
        return 2;
    const auto keys = resolveKeys(p);
    if (!keys)
        return 2;
    const QStringList a = p.positionalArguments();
    // The manifest is read whole, and its bytes are taken as UTF-8; invalid sequences are replaced
    // rather than rejected.
    QFile f(a[3]);
    if (!f.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(a[3], f.errorString()));
        return 1;
    }
    const QString text = QString::fromUtf8(f.readAll());
    try {
        // The whole manifest is parsed before AddCdFiles is called, so a bad line ends the run
        // before the master database is given any rows.
        const auto rows = ParseCdManifest(text);
        // The two key bytes go to AddCdFiles for the scrambled connection texts. It returns the
        // name of the table the rows went to, and the printed count is the number of parsed rows.
        const QString table = AddCdFiles(a[0], a[1], a[2], rows, keys->a, keys->b);
        out(QStringLiteral("%1: %2 rows added to %3\n").arg(a[0]).arg(rows.size()).arg(table));
        return 0;
    } catch (const ManifestError &e) {
        // Manifest errors point at the manifest file, whose line numbers they carry.
        return reportError(a[3], e);
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}
