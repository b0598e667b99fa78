#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace qvn {

class D000F;

// The transfer window for machines without a display and for unattended runs: the log
// box's text goes to standard output as it is appended, written out when the program is
// about to wait or, while it is kept busy, at its first turn of the event loop once the
// text has waited kLogHoldMs (control characters other than
// line ends and tabs shown escaped, see TerminalSafeText), the first interrupt (Ctrl-C)
// presses the cancel button and a second one ends the process, and on a terminal a
// one-line progress display is kept current on standard error.
class ConsoleView : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleView(D000F &window, QObject *parent = nullptr);
    ~ConsoleView() override;

    // The progress line as it would be shown (file, bytes, percent, rate, remaining time).
    QString progressLine() const;

private:
    void writeLog(const QString &text);
    void flushLog();
    void scheduleProgress();
    void drawProgress();
    void clearProgress();

    D000F &m_window;
    QSocketNotifier *m_interrupts = nullptr;
    bool m_progressOnTerminal = false;
    bool m_progressShown = false;
    QTimer m_redraw;  // coalesces the label changes of one moment into one redraw
    static constexpr qint64 kLogHoldMs = 50;
    bool m_logHoldable = true;  // an event loop says when it waits: log text may be held till then
    bool m_logHeld = false;     // log text is in stdout's buffer, not yet written
    QElapsedTimer m_logHeldFor;
};

}  // namespace qvn
