/*
 * Wires the window model together: the constructor routes both timers' ticks to one handler and
 * the cancel button to its own, setFtp installs the FTP control and hooks its three events, and
 * three static helpers turn the control's numeric codes into names.
 */
#include "window/d000f.h"

#include "base/version.h"

namespace qvn {

D000F::D000F(QObject *parent)
    : LogBox(parent)
{
    connect(&m_timer0, &XferTimer::ticked, this, &D000F::xferTimer_Timer);
    connect(&m_timer1, &XferTimer::ticked, this, &D000F::xferTimer_Timer);
    connect(&cmdCancel, &UiButton::clicked, this, &D000F::cmdCancel_Click);
}

D000F::~D000F() = default;

void D000F::setFtp(FtpControl *ftp)
{
    // The old control is deleted first, which also drops its connections; passing null leaves the
    // window with no control.
    delete Ftp1;
    Ftp1 = ftp;
    if (!ftp)
        return;
    // As the window's child, the control is deleted along with the window.
    ftp->setParent(this);
    connect(ftp, &FtpControl::Error, this, &D000F::Ftp1_Error);
    connect(ftp, &FtpControl::Progress, this, &D000F::Ftp1_Progress);
    connect(ftp, &FtpControl::StateChanged, this, &D000F::Ftp1_StateChanged);
}

void D000F::showVersion()
{
    Label(1).setCaption(QString::fromLatin1(kProgramVersion));
}

void D000F::cmdCancel_Click()
{
    intCancel = -1;
}

namespace {
QString unresolved(qint32 code) { return QStringLiteral("Unable to resolve: ") + QString::number(code); }
}  // namespace

QString D000F::TranslateCommand(qint32 code)
{
    static const char *const names[] = {
        "UserCommand", "User", "Pass", "Account", "Cwd", "Cdup", "Stru", "Quit", "Rein", "Port", "Pasv", "Type",
        "Smnt", "Mode", "Retr", "Stor", "Stou", "Appe", "Allo", "Rest", "Rnfr", "Rnto", "Abor", "Dele",
        "Rmd", "Mkd", "Pwd", "List", "Nlst", "Site", "Syst", "Stat", "Help", "Noop", "Size"};
    // Codes index the table directly, so 0 is UserCommand and 34 is Size; any code outside 0–34
    // falls back, e.g. 35 gives "Unable to resolve: 35".
    if (code < 0 || code >= static_cast<qint32>(std::size(names)))
        return unresolved(code);
    return QString::fromLatin1(names[code]);
}

QString D000F::TranslateStatus(qint32 code)
{
    switch (code) {
    case 0: return QStringLiteral("OK");
    case 1: return QStringLiteral("Working");
    case 2: return QStringLiteral("Error");
    default: return unresolved(code);
    }
}

QString D000F::TranslateState(qint32 code)
{
    switch (code) {
    case 0: return QStringLiteral("Closed");
    case 1: return QStringLiteral("Connecting");
    case 2: return QStringLiteral("Connected");
    case 3: return QStringLiteral("Closing");
    default: return unresolved(code);
    }
}

}  // namespace qvn
