#include "ui/consoleview.h"

#include "base/terminaltext.h"
#include "window/d000f.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qvn {
namespace {

int g_interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_interrupts = 0;

extern "C" void onInterrupt(int)
{
    // A second interrupt ends the process at once, as closing the window does.
    g_interrupts = g_interrupts + 1;
    if (g_interrupts >= 2)
        _exit(130);
    const char byte = 1;
    [[maybe_unused]] const auto n = write(g_interruptPipe[1], &byte, 1);
}

}  // namespace

ConsoleView::ConsoleView(D000F &window, QObject *parent)
    : QObject(parent), m_window(window)
{
    m_progressOnTerminal = isatty(STDERR_FILENO);
    connect(&window, &D000F::logAppended, this, &ConsoleView::writeLog);
    // Log text waits in stdout's buffer until the program is about to wait or, while it is
    // kept busy, until it has waited kLogHoldMs: a run of small files appends several lines
    // a file, and a write for each would sit between one file's reply and the next file's
    // command.
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ConsoleView::flushLog);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            if (m_logHeld && m_logHeldFor.elapsed() >= kLogHoldMs)
                flushLog();
        });
    } else {
        m_logHoldable = false;
    }
    for (UiLabel *label : {&window.lblFileName, &window.lblCount, &window.lblPercent, &window.lblRate,
                           &window.lblTime})
        connect(label, &UiLabel::changed, this, &ConsoleView::scheduleProgress);
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(100);  // at most ten redraws a second: progress events come far more often
    connect(&m_redraw, &QTimer::timeout, this, &ConsoleView::drawProgress);

    if (g_interruptPipe[0] < 0 && pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_interrupts = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_interrupts, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (read(g_interruptPipe[0], buf, sizeof buf) > 0) {
        }
        m_window.cmdCancel_Click();
    });
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

ConsoleView::~ConsoleView()
{
    flushLog();
    clearProgress();
    signal(SIGINT, SIG_DFL);
}

void ConsoleView::writeLog(const QString &text)
{
    clearProgress();
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray bytes = TerminalSafeText(out).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    if (!m_logHoldable) {
        std::fflush(stdout);
    } else if (!m_logHeld) {
        m_logHeld = true;
        m_logHeldFor.start();
    }
}

void ConsoleView::flushLog()
{
    if (!m_logHeld)
        return;
    m_logHeld = false;
    std::fflush(stdout);
}

QString ConsoleView::progressLine() const
{
    // A wait clears the transfer figures: its line is the reason and the time left.
    if (m_window.lblCount.Caption().isEmpty())
        return m_window.lblFileName.Caption() + QStringLiteral("  ") + m_window.Label1.Caption()
               + m_window.lblTime.Caption();
    return m_window.lblFileName.Caption() + QStringLiteral("  ") + m_window.lblCount.Caption()
           + QStringLiteral(" Byte  ") + m_window.lblPercent.Caption() + QStringLiteral("  ")
           + m_window.lblRate.Caption() + QStringLiteral("  ") + m_window.Label1.Caption()
           + m_window.lblTime.Caption();
}

void ConsoleView::scheduleProgress()
{
    // The redraw comes after the labels of one progress event have all changed, so the
    // line never mixes a new byte count with an old rate.
    if (m_progressOnTerminal && !m_redraw.isActive())
        m_redraw.start();
}

void ConsoleView::drawProgress()
{
    // One line: a file name from a list must not move the cursor or act on the terminal.
    const QByteArray line = TerminalSafeText(progressLine(), false).toUtf8();
    std::fprintf(stderr, "\r%s\x1b[K", line.constData());
    std::fflush(stderr);
    m_progressShown = true;
}

void ConsoleView::clearProgress()
{
    if (!m_progressShown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_progressShown = false;
}

}  // namespace qvn
