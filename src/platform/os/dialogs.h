#pragma once
#include <QString>
#include <optional>

namespace qvn {

// Message boxes, the input dialog and the beep. The window view shows real boxes; the
// console view prints each box to standard error and reads answers from standard input.
class Dialogs
{
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;
    // Shows a modal box; defaultAnswer is what Enter (or the end of console input) gives.
    virtual Answer MsgBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                          Answer defaultAnswer) = 0;
    // Asks for a text, offering defaultText. nullopt when the user cancels the box (or, on
    // the console, when the input ends), so that a caller can tell that apart from any
    // answer, the empty one included.
    virtual std::optional<QString> InputBox(const QString &prompt, const QString &title,
                                            const QString &defaultText) = 0;
    virtual void Beep() = 0;
};

// The dialogs in force for this process; the console dialogs until a view installs its own.
Dialogs &dialogs();
void setDialogs(Dialogs *d);  // not owned; nullptr restores the console dialogs

// Prints boxes to standard error and reads answers from standard input.
class ConsoleDialogs : public Dialogs
{
public:
    Answer MsgBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                  Answer defaultAnswer) override;
    // An empty line takes the default text, as Enter on the box would.
    std::optional<QString> InputBox(const QString &prompt, const QString &title,
                                    const QString &defaultText) override;
    void Beep() override;
};

// The warning box used across the program: beep, warning icon, OK, title "確認".
void WarnBox(const QString &text);

}  // namespace qvn
