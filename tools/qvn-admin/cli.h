#pragma once
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// What every qvn-admin command shares: its output streams and the parsing of its
// arguments with the command's own help.
namespace qvn::admin {

void out(const QString &text);  // to standard output, UTF-8
void err(const QString &text);  // to standard error, UTF-8

// The parser's help with the command ("create-list") in its usage line instead of the
// program's path.
QString helpOf(const QCommandLineParser &p, const QString &command);

// Parses a command's arguments (args[0] is the command): false after printing a usage
// error and the help when they do not fit or their number is not `positionals`.
// --help prints the command's help and exits with status 0.
bool parseCommand(QCommandLineParser &p, const QStringList &args, int positionals);

// The two unscrambling key bytes of a command that writes or reads connection texts.
struct Keys
{
    quint8 a = 0;
    quint8 b = 0;
};

// Adds --key-a, --key-b and --program-folder to a command.
void addKeyOptions(QCommandLineParser &p);

// Resolves the two key bytes: from --key-a/--key-b, else from --program-folder (key A
// from DIR/qvn.conf, key B from the "暗号１" item of DIR/qv.ini, read as the updater reads
// it). Prints the reason and returns nullopt when one is missing or unusable.
std::optional<Keys> resolveKeys(const QCommandLineParser &p);

}  // namespace qvn::admin
