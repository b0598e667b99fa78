// qvn-admin: the maker's staff tool for the files the updater consumes.
//
//   qvn-admin scramble     --key-a XX --key-b YY TEXT
//   qvn-admin unscramble   --key-a XX --key-b YY HEX
//   qvn-admin create-list  [keys] [--force] MANIFEST.csv OUT.mdb
//   qvn-admin show-list    [keys] LIST.mdb
//   qvn-admin write-mainte [keys] [--force] ENTRIES.csv OUT
//   qvn-admin report       INFO_DB OUT.html
//   qvn-admin create-master MASTER HOST PATH
//   qvn-admin add-cd-files  --key-a XX --key-b YY MASTER HOST PATH MANIFEST.csv
//   qvn-admin create-info-db PATH
//   qvn-admin show-info    PATH PROGRAM_NO
//   qvn-admin migrate-inhouse SRC_SQLITE DST_URL
//   qvn-admin keygen       DIR
//   qvn-admin sign         --key PEM FILE
//   qvn-admin manifest     --key PEM --program N --version V --expires TIME --root DIR --out FILE
//
// Keys come from --key-a/--key-b, or from --program-folder DIR (key A from DIR/qvn.conf,
// key B from the "暗号１" item of DIR/qv.ini, read as the updater reads it).
#include "cdtablecommands.h"
#include "cli.h"
#include "infodbcommands.h"
#include "migratecommand.h"
#include "report.h"
#include "signcommands.h"

#include "authoring/listmanifest.h"
#include "authoring/mainteentries.h"
#include "common/unscramble.h"
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "lists/listschema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

using namespace qvn;
using namespace qvn::admin;

namespace {

// Printed to standard output for help or a missing command, and to standard error after an unknown
// one. The options of each command come from that command's own parser, so this text lists
// commands only.
const char *kUsage =
    "Usage: qvn-admin COMMAND [options] [arguments]\n"
    "\n"
    "Commands:\n"
    "  scramble      scramble a connection text, print the hexadecimal text\n"
    "  unscramble    turn a scrambled hexadecimal text back into plain text\n"
    "  create-list   create a list database from a CSV manifest\n"
    "  show-list     show the tables of a list database\n"
    "  write-mainte  write a mainte.txt redirection file from plain entries\n"
    "  report        write the status report of the update-information database (HTML)\n"
    "  create-master create a master database's CD configuration table for a site and path\n"
    "  add-cd-files  add file rows from a CSV manifest to a CD configuration table\n"
    "  create-info-db  create the in-house update-information database\n"
    "  show-info     show what the update-information database holds for a program number\n"
    "  migrate-inhouse  copy an in-house SQLite database into PostgreSQL and verify the copy\n"
    "  keygen        make an Ed25519 key pair for signing the updater and the lists\n"
    "  sign          write the detached signature FILE.sig of a file\n"
    "  manifest      write the signed manifest of an update (every file of a site tree, SHA-256)\n"
    "\n"
    "Run \"qvn-admin COMMAND --help\" for the options of a command.\n";

// Reads the whole file as UTF-8 text for the CSV commands. On an open failure it prints the path
// with Qt's error text and gives nullopt, which create-list and write-mainte turn into exit status
// 1 before parsing anything.
std::optional<QString> readUtf8File(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(path, f.errorString()));
        return std::nullopt;
    }
    QString text = QString::fromUtf8(f.readAll());
    // A leading byte-order mark is dropped so the text starts with the file's first real
    // character, as the header rule in the help texts expects of the first line.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Serves both directions: scramble picks the help text, the positional name and which of Scramble
// or Unscramble runs. Exit status is 2 when the command line or the keys are refused, 1 when the
// text cannot be turned, and 0 after printing the result on one line.
int cmdScramble(const QStringList &args, bool scramble)
{
    QCommandLineParser p;
    p.setApplicationDescription(scramble ? QStringLiteral("Scrambles TEXT and prints the hexadecimal text.")
                                         : QStringLiteral("Unscrambles the hexadecimal text HEX and prints the text."));
    addKeyOptions(p);
    p.addPositionalArgument(scramble ? QStringLiteral("TEXT") : QStringLiteral("HEX"),
                            scramble ? QStringLiteral("Plain text, e.g. URL=host;UserName=u;Password=p;")
                                     : QStringLiteral("Scrambled text: four hexadecimal digits per byte."));
    if (!parseCommand(p, args, 1))
        return 2;
    // A nullopt from resolveKeys ends the command with status 2 without a further message here.
    const auto keys = resolveKeys(p);
    if (!keys)
        return 2;
    const QString input = p.positionalArguments().at(0);
    if (scramble) {
        // The result is unscrambled again with the same keys and must give back the input exactly.
        // A text that does not survive the round trip is refused instead of printed, so every
        // printed value unscrambles to what was typed.
        const QString s = Scramble(keys->a, keys->b, input);
        if (Unscramble(keys->a, keys->b, s) != input) {
            err(QStringLiteral("qvn-admin: this text cannot be scrambled with these keys\n"));
            return 1;
        }
        out(s + u'\n');
        return 0;
    }
    const QString plain = Unscramble(keys->a, keys->b, input);
    // An empty result counts as failure only for a non-empty input: unscrambling an empty argument
    // prints an empty line and exits 0, while a HEX that gives nothing for these keys exits 1.
    if (plain.isEmpty() && !input.isEmpty()) {
        err(QStringLiteral("qvn-admin: \"%1\" is not a scrambled text for these keys\n").arg(input));
        return 1;
    }
    out(plain + u'\n');
    return 0;
}

// Reads the CSV manifest, parses all rows, then writes the list database with the scrambled
// connections. Parsing completes before anything is written, so a bad row leaves OUT untouched;
// --force is passed on for an existing OUT. Prints OUT and the row count on success, and returns 1
// after any reported error.
int cmdCreateList(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Creates a list database from a CSV manifest (UTF-8), one row per file:\n"
        "  connection,remote_root,remote_folder,local_folder,name,date,size\n"
        "connection is the plain connection text (URL=host;UserName=user;Password=pw;), which is\n"
        "stored scrambled in M010; date is yyyy-MM-dd HH:mm:ss; size in bytes. A first line\n"
        "starting with \"connection\" is a header. Lines starting with # are comments.\n"
        "The database is written to a temporary file and renamed into place when complete."));
    addKeyOptions(p);
    p.addOption({QStringLiteral("force"), QStringLiteral("Replace OUT when it exists.")});
    p.addPositionalArgument(QStringLiteral("MANIFEST"), QStringLiteral("The CSV manifest."));
    p.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The list database to write, e.g. 000123.mdb."));
    if (!parseCommand(p, args, 2))
        return 2;
    const auto keys = resolveKeys(p);
    if (!keys)
        return 2;
    const QString manifest = p.positionalArguments().at(0);
    const auto text = readUtf8File(manifest);
    if (!text)
        return 1;
    try {
        const auto rows = ParseListManifest(*text);
        WriteListDatabase(rows, keys->a, keys->b, p.positionalArguments().at(1), p.isSet(QStringLiteral("force")));
        out(QStringLiteral("%1: %2 rows\n").arg(p.positionalArguments().at(1)).arg(rows.size()));
        return 0;
    } catch (const ManifestError &e) {
        // A parse error with a line number above 0 is printed as MANIFEST:LINE: message, one
        // without a line number as the message alone.
        err(e.line() > 0 ? QStringLiteral("qvn-admin: %1:%2: %3\n").arg(manifest).arg(e.line()).arg(e.message())
                         : QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    }
    return 1;
}

// Turns a field value into the text show-list prints: null or invalid values become an empty cell,
// date-times go through dbDateText, and anything else through QVariant::toString.
QString shown(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.typeId() == QMetaType::QDateTime)
        return dbDateText(v.toDateTime());
    return v.toString();
}

// Prints a title with the row count, the header and the rows in columns. Each column is as wide as
// its longest cell or header, two blanks apart, and the last cell is not padded, so lines carry no
// trailing blanks. With widths 3 and 2, the cells a and bb give "a    bb". Every row must have at
// most as many cells as the header, since widths are indexed by the header's columns.
void printTable(const QString &title, const QStringList &header, const QList<QStringList> &rows)
{
    QList<qsizetype> width;
    for (const QString &h : header)
        width << h.size();
    for (const auto &r : rows)
        for (int i = 0; i < r.size(); ++i)
            width[i] = std::max(width[i], r[i].size());
    auto line = [&](const QStringList &cells) {
        QString s;
        for (int i = 0; i < cells.size(); ++i)
            s += (i ? QStringLiteral("  ") : QString()) + cells[i].leftJustified(i + 1 < cells.size() ? width[i] : 0);
        out(s + u'\n');
    };
    out(QStringLiteral("%1 (%2 rows)\n").arg(title).arg(rows.size()));
    line(header);
    for (const auto &r : rows)
        line(r);
}

// Prints T000 and T001 of a list database with the columns from ListFileColumns and
// ListEventColumns. Keys are optional here; without them M010 is printed as stored. Any DbError
// from opening or reading prints its message and gives 1.
int cmdShowList(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Shows tables T000 (files, in L000 order) and T001 (events) of a list database.\n"
        "With keys, M010 is shown unscrambled."));
    addKeyOptions(p);
    p.addPositionalArgument(QStringLiteral("LIST"), QStringLiteral("The list database, e.g. 000123.mdb."));
    if (!parseCommand(p, args, 1))
        return 2;
    std::optional<Keys> keys;
    // resolveKeys is called only when one of the key options is given, so a plain show-list needs
    // no keys; keys that are given but cannot be resolved end the command with 2.
    if (p.isSet(QStringLiteral("key-a")) || p.isSet(QStringLiteral("key-b")) || p.isSet(QStringLiteral("program-folder"))) {
        keys = resolveKeys(p);
        if (!keys)
            return 2;
    }
    try {
        Workspace ws;
        auto db = Database::open(ws, p.positionalArguments().at(0), false, true, ListConnectString());
        const QStringList &files = ListFileColumns();
        QList<QStringList> rows;
        // Files are read sorted by L000 so the listing follows that column; each cell goes through
        // shown.
        for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !rs->eof(); rs->moveNext()) {
            QStringList r;
            for (const QString &c : files) {
                QString v = shown(rs->field(c));
                // Only a non-empty M010 is unscrambled, and only with keys. When Unscramble gives
                // nothing, the cell shows a marker rather than an empty string that would look
                // like an empty column.
                if (c == QLatin1String("M010") && keys && !v.isEmpty()) {
                    const QString plain = Unscramble(keys->a, keys->b, v);
                    v = plain.isEmpty() ? QStringLiteral("<not unscramblable>") : plain;
                }
                r << v;
            }
            rows << r;
        }
        printTable(QStringLiteral("T000"), files, rows);
        const QStringList &events = ListEventColumns();
        rows.clear();
        // T001 is opened by its table name with no ORDER BY, so events print in the order the
        // recordset yields them.
        for (auto rs = db->openRecordset(QStringLiteral("T001")); !rs->eof(); rs->moveNext()) {
            QStringList r;
            for (const QString &c : events)
                r << shown(rs->field(c));
            rows << r;
        }
        out(QStringLiteral("\n"));
        printTable(QStringLiteral("T001"), events, rows);
        return 0;
    } catch (const DbError &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}

// Follows the same flow as create-list for the mainte.txt redirection file: entries are parsed in
// full before WriteMainteFile runs, --force replaces an existing OUT, and a parse error is
// reported as ENTRIES:LINE when it has a line number. Prints OUT and the entry count.
int cmdWriteMainte(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes a mainte.txt redirection file (in the ANSI code page) from plain entries in a\n"
        "CSV file (UTF-8), one entry per line:\n"
        "  table,from_connection,from_path,to_connection,to_path\n"
        "table is \"list\" (List Setting sections) or \"data\" (Data Setting sections); the\n"
        "connection texts are plain (URL=host;UserName=user;Password=pw;) and written\n"
        "scrambled. Sections are numbered from 1 in the order given. A first line starting\n"
        "with \"table\" is a header. Lines starting with # are comments.\n"
        "\n"
        "Example: while rental host 1 is under maintenance its customers fetch their lists\n"
        "from rental host 2. The update check matches from_path against the list folder as\n"
        "named from the FTP login root (www/dload/) and then fetches below the site's www/\n"
        "folder: by FTP from www/ + to_path, by HTTP from http://host/ + to_path. So to_path\n"
        "is dload/ (not www/dload/, which would be fetched as www/www/dload/ and /www/dload/):\n"
        "  table,from_connection,from_path,to_connection,to_path\n"
        "  list,URL=rent1.example;UserName=jx-isv01;Password=PW1;,www/dload/,URL=rent2.example;UserName=jx-isv02;Password=PW2;,dload/\n"
        "Data entries name folders from the FTP login root on both sides (the installation's\n"
        "rows and the publishing run's CD configuration tables), for example:\n"
        "  data,URL=rent1.example;UserName=jx-isv01;Password=PW1;,www/dload/,URL=rent2.example;UserName=jx-isv02;Password=PW2;,www/pub/"));
    addKeyOptions(p);
    p.addOption({QStringLiteral("force"), QStringLiteral("Replace OUT when it exists.")});
    p.addPositionalArgument(QStringLiteral("ENTRIES"), QStringLiteral("The CSV file of entries."));
    p.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The file to write, e.g. mainte.txt."));
    if (!parseCommand(p, args, 2))
        return 2;
    const auto keys = resolveKeys(p);
    if (!keys)
        return 2;
    const QString entriesPath = p.positionalArguments().at(0);
    const QString outPath = p.positionalArguments().at(1);
    const auto text = readUtf8File(entriesPath);
    if (!text)
        return 1;
    try {
        const auto entries = ParseMainteEntries(*text);
        WriteMainteFile(entries, keys->a, keys->b, outPath, p.isSet(QStringLiteral("force")));
        out(QStringLiteral("%1: %2 entries\n").arg(outPath).arg(entries.size()));
        return 0;
    } catch (const ManifestError &e) {
        err(e.line() > 0 ? QStringLiteral("qvn-admin: %1:%2: %3\n").arg(entriesPath).arg(e.line()).arg(e.message())
                         : QStringLiteral("qvn-admin: %1\n").arg(e.message()));
        return 1;
    }
}

}  // namespace

// Dispatches on the first argument. The command name is removed from the argument list before the
// command runs, so each command's parser sees only its own options and arguments.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvn-admin"));
    QStringList args = QCoreApplication::arguments();
    // Only the first argument is checked for help, so "qvn-admin sign --help" reaches sign's own
    // parser.
    if (args.size() < 2 || args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h")
        || args[1] == QLatin1String("help")) {
        out(QString::fromUtf8(kUsage));
        // Asking for help exits 0; calling with no command at all prints the same text but exits
        // 2.
        return args.size() < 2 ? 2 : 0;
    }
    const QString command = args.takeAt(1);
    // args[0] becomes "qvn-admin COMMAND", the name each command function uses in its messages.
    args[0] = QStringLiteral("qvn-admin ") + command;
    if (command == QLatin1String("scramble"))
        return cmdScramble(args, true);
    if (command == QLatin1String("unscramble"))
        return cmdScramble(args, false);
    if (command == QLatin1String("create-list"))
        return cmdCreateList(args);
    if (command == QLatin1String("show-list"))
        return cmdShowList(args);
    if (command == QLatin1String("write-mainte"))
        return cmdWriteMainte(args);
    if (command == QLatin1String("report"))
        return RunReportCommand(args);
    if (command == QLatin1String("create-master"))
        return cmdCreateMaster(args);
    if (command == QLatin1String("add-cd-files"))
        return cmdAddCdFiles(args);
    if (command == QLatin1String("create-info-db"))
        return cmdCreateInfoDb(args);
    if (command == QLatin1String("show-info"))
        return cmdShowInfo(args);
    if (command == QLatin1String("migrate-inhouse"))
        return cmdMigrateInhouse(args);
    if (command == QLatin1String("keygen"))
        return cmdKeygen(args);
    if (command == QLatin1String("sign"))
        return cmdSign(args);
    if (command == QLatin1String("manifest"))
        return cmdManifest(args);
    // An unknown command prints its name and the usage on standard error and exits 2, the status
    // used for command-line errors.
    err(QStringLiteral("qvn-admin: unknown command \"%1\"\n\n").arg(command));
    err(QString::fromUtf8(kUsage));
    return 2;
}
