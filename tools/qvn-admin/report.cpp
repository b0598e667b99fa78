/*
 * Runs the report command: opens the update-information database given as INFO_DB, lets
 * WriteStatusReport write the HTML file, and prints one line with OUT's absolute path and the QV
 * and dload customer counts it returned. Exit status is 2 for a refused command line, 1 when a
 * DbError or any other std::exception is raised, 0 otherwise.
 */
#include "report.h"

#include "cli.h"
#include "collect/statusreport.h"
#include "platform/db/database.h"
#include "lists/listdb.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

using namespace qvn;
using namespace qvn::admin;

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
    if (!parseCommand(p, args, 2))
        return 2;
    const QString dbPath = p.positionalArguments().at(0);
    const QString outPath = p.positionalArguments().at(1);
    try {
        Workspace ws;
        auto db = Database::open(ws, dbPath, false, true, ListConnectString());
        // The counts come back from the same call that writes the file, so the printed line
        // describes the report just written.
        const StatusReportCounts c = WriteStatusReport(*db, outPath);
        out(QStringLiteral("%1: QV %2 customers (%3 up to date, %4 with failures, %5 never checked), "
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
        err(QStringLiteral("qvn-admin: %1\n").arg(e.message()));
    } catch (const std::exception &e) {
        err(QStringLiteral("qvn-admin: %1\n").arg(QString::fromUtf8(e.what())));
    }
    return 1;
}
