// What the console view writes to the terminal: text from servers and lists with its
// control characters shown escaped, the log box itself unchanged.
#include "base/terminaltext.h"
#include "ftp/ftpsession.h"
#include "platform/os/dialogs.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "ui/consoleview.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace qvn;
using namespace qvn::test;

namespace {

// Standard output or error goes to a file while alive; read() gives what was written.
class Captured
{
public:
    Captured(int stream, const QString &path) : m_stream(stream), m_path(path)
    {
        std::fflush(nullptr);
        m_saved = dup(stream);
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, stream);
        close(fd);
    }
    ~Captured() { restore(); }
    QByteArray read()
    {
        restore();
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no capture>");
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        dup2(m_saved, m_stream);
        close(m_saved);
        m_saved = -1;
    }
    int m_stream;
    QString m_path;
    int m_saved = -1;
};

}  // namespace

class TstConsoleView : public QObject
{
    Q_OBJECT
private slots:
    void terminalSafe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepLineBreaks");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain") << QStringLiteral("接続しました. a.dat") << true << QStringLiteral("接続しました. a.dat");
        QTest::addRow("line-ends-and-tab") << "a\r\nb\tc\n" << true << "a\r\nb\tc\n";
        QTest::addRow("retitle-and-clear") << "\x1b]0;owned\x07\x1b[2J" << true << "\\x1b]0;owned\\x07\\x1b[2J";
        QTest::addRow("nul-backspace-del") << QString::fromLatin1("a\0b\bc\x7f", 6) << true << "a\\x00b\\x08c\\x7f";
        QTest::addRow("c1-csi") << QStringLiteral("x\u009b2Jy") << true << "x\\x9b2Jy";
        QTest::addRow("one-line") << "a\r\nb\tc" << false << "a\\x0d\\x0ab\\x09c";
    }
    void terminalSafe()
    {
        QFETCH(QString, text);
        QFETCH(bool, keepLineBreaks);
        QFETCH(QString, shown);
        QCOMPARE(TerminalSafeText(text, keepLineBreaks), shown);
    }

    // A server whose greeting holds escape sequences: the console shows them escaped,
    // the log box (and so the download log) keeps them.
    void hostileGreeting()
    {
        PyFtpServer server({QStringLiteral("--banner"), QStringLiteral("\\x1b]0;owned\\x07\\x1b[2Jwelcome")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir dir;
        FtpWindow fw(server.port());
        ConsoleView view(fw.w);
        QByteArray out;
        {
            Captured capture(STDOUT_FILENO, dir.filePath(QStringLiteral("stdout")));
            FtpLogin(fw.w, QStringLiteral("127.0.0.1"), QStringLiteral("qvn"), QStringLiteral("secret"));
            out = capture.read();
        }
        QVERIFY2(fw.w.txtLog().contains(QStringLiteral("\x1b]0;owned\x07\x1b[2Jwelcome")), qPrintable(fw.w.txtLog()));
        QVERIFY2(out.contains("\\x1b]0;owned\\x07\\x1b[2Jwelcome"), out.constData());
        QVERIFY(!out.contains('\x1b'));
        QVERIFY(!out.contains('\x07'));
    }

    // The log's text reaches standard output while the program runs: when it is about to
    // wait, and within a bounded time while it is kept busy without ever waiting.
    void logReachesOutputWhileRunning()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stdout"));
        FtpWindow fw(0);
        ConsoleView view(fw.w);
        Captured capture(STDOUT_FILENO, path);
        const auto written = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        auto *loop = QAbstractEventDispatcher::instance();
        fw.w.AddLog(QStringLiteral("before a wait\r\n"));
        QTimer::singleShot(10, [] {});
        loop->processEvents(QEventLoop::WaitForMoreEvents);
        QCOMPARE(written(), QByteArray("before a wait\n"));

        fw.w.AddLog(QStringLiteral("while busy\r\n"));
        QElapsedTimer t;
        t.start();
        while (!written().contains("while busy") && t.elapsed() < 5000)
            loop->processEvents(QEventLoop::AllEvents);  // returns at once: never waits
        QCOMPARE(written(), QByteArray("before a wait\nwhile busy\n"));
    }

    // Message boxes on the console carry list values and server texts too.
    void boxTextIsEscaped()
    {
        QTemporaryDir dir;
        ConsoleDialogs boxes;
        Captured capture(STDERR_FILENO, dir.filePath(QStringLiteral("stderr")));
        boxes.MsgBox(QStringLiteral("a\x1b[2Jb\r\nc"), QStringLiteral("確認"), Dialogs::Icon::Error, Dialogs::Buttons::Ok,
                     Dialogs::Answer::Ok);
        QCOMPARE(QString::fromUtf8(capture.read()), QStringLiteral("[確認] a\\x1b[2Jb\nc\n"));
    }
};

QTEST_GUILESS_MAIN(TstConsoleView)
#include "tst_consoleview.moc"
