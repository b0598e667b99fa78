#include "report.h"

#include "collect/statusreport.h"
#include "platform/database.h"
#include "update/listdb.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

using namespace qvn;

namespace {

void print(std::FILE *to, const QString &text) { std::fputs(text.toUtf8().constData(), to); }

}  // namespace

int RunReportCommand(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes the status report of the update-information database as one HTML file:\n"
        "per program number the last check and download, the line speed and the files\n"
        "complete, copied, failed and pending, QV and dload lists apart, with a summary.\n"
        "The file is written to a temporary file and renamed into place when complete."));
    p.addPositionalArgument(QStringLiteral("INFO_DB"), QStringLiteral("The update-information database."));
    p.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The HTML file to write, e.g. report.html."));
    p.addHelpOption();
    if (!p.parse(args)) {
        print(stderr, QStringLiteral("qvn-admin: %1\n").arg(p.errorText()));
        return 2;
    }
    if (p.isSet(QStringLiteral("help"))) {
        QString help = p.helpText();
        const qsizetype options = help.indexOf(QLatin1String(" ["));
        if (help.startsWith(QLatin1String("Usage: ")) && options > 0)
            help.replace(7, options - 7, args.value(0));
        print(stdout, help);
        return 0;
    }
    if (p.positionalArguments().size() != 2) {
        print(stderr, QStringLiteral("qvn-admin: expected 2 argument(s), found %1\n")
                          .arg(p.positionalArguments().size()));
        return 2;
    }
    const QString dbPath = p.positionalArguments().at(0);
    const QString outPath = p.positionalArguments().at(1);
    try {
        Workspace ws;
        auto db = Database::open(ws, dbPath, false, true, ListConnectString());
        const StatusReportCounts c = WriteStatusReport(*db, outPath);
        print(stdout, QStringLiteral("%1: QV %2 customers (%3 up to date, %4 with failures, %5 never checked), "
                                     "dload %6 customers (%7 up to date, %8 with failures, %9 never checked)\n")
                          .arg(QFileInfo(outPath).absoluteFilePath())
                          .arg(c.qv.customers)
                          .arg(c.qv.upToDate)
                          .arg(c.qv.withFailures)
                          .arg(c.qv.neverChecked)
                          .arg(c.dload.customers)
                          .arg(c.dload.upToDate)
                          .arg(c.dload.withFailures)
                          .arg(c.dload.neverChecked));
        return 0;
    } catch (const DbError &e) {
        print(stderr, QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    } catch (const std::exception &e) {
        print(stderr, QStringLiteral("qvn-admin: %1\n").arg(QString::fromUtf8(e.what())));
    }
    return 1;
}
