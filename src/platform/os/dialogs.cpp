#include "platform/os/dialogs.h"

#include "base/terminaltext.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace qvn {
namespace {

Dialogs *&installed()
{
    static Dialogs *d = nullptr;
    return d;
}

void printBox(const QString &title, const QString &text)
{
    // Box texts use CR LF and sometimes a lone CR between lines; a terminal would draw a
    // lone CR as a return to the start of the same line.
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QByteArray out = TerminalSafeText(QStringLiteral("[") + title + QStringLiteral("] ") + body).toUtf8();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", out.constData());
    std::fflush(stderr);
}

// One line from standard input; nullopt-like empty + false at the end of input.
bool readLine(std::string *line)
{
    if (!std::getline(std::cin, *line))
        return false;
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

}  // namespace

Dialogs &dialogs()
{
    static ConsoleDialogs console;
    Dialogs *d = installed();
    return d ? *d : console;
}

void setDialogs(Dialogs *d) { installed() = d; }

Dialogs::Answer ConsoleDialogs::MsgBox(const QString &text, const QString &title, Icon, Buttons buttons,
                                       Answer defaultAnswer)
{
    if (buttons == Buttons::Ok) {
        printBox(title, text);
        return Answer::Ok;
    }
    const bool defaultYes = defaultAnswer == Answer::Yes;
    printBox(title, text + (defaultYes ? QStringLiteral(" [Y/n]") : QStringLiteral(" [y/N]")));
    std::string line;
    while (readLine(&line)) {
        const QString a = QString::fromUtf8(line.c_str()).trimmed().toLower();
        if (a.isEmpty())
            return defaultAnswer;
        if (a == u"y" || a == u"yes")
            return Answer::Yes;
        if (a == u"n" || a == u"no")
            return Answer::No;
        std::fprintf(stderr, "y / n ?\n");
    }
    return defaultAnswer;
}

std::optional<QString> ConsoleDialogs::InputBox(const QString &prompt, const QString &title,
                                                const QString &defaultText)
{
    printBox(title, prompt + QStringLiteral(" [") + defaultText + QStringLiteral("]"));
    std::string line;
    if (!readLine(&line))
        return std::nullopt;  // the end of input cancels the box
    if (line.empty())
        return defaultText;
    return QString::fromUtf8(line.c_str());
}

void ConsoleDialogs::Beep()
{
    if (!isatty(fileno(stderr)))
        return;  // a bell character would only clutter a captured error stream
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

void WarnBox(const QString &text)
{
    dialogs().Beep();
    dialogs().MsgBox(text, QStringLiteral("確認"), Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
}

}  // namespace qvn
