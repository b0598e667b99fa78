#pragma once
#include "platform/os/dialogs.h"

#include <QList>
#include <QStringList>

namespace qvn::test {

// Dialogs for tests: records every box and beep and answers from a script (the default
// answer once the script is used up). Installs itself for its lifetime.
class ScriptedDialogs : public Dialogs
{
public:
    ScriptedDialogs() { setDialogs(this); }
    ~ScriptedDialogs() override { setDialogs(nullptr); }

    struct Box { QString text; QString title; Icon icon; Buttons buttons; };
    QList<Box> boxes;
    QList<Answer> answers;   // taken in order by Yes/No boxes
    QStringList inputs;      // taken in order by input boxes; a null QString() cancels the box
    int beeps = 0;

    Answer MsgBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                  Answer defaultAnswer) override
    {
        boxes.append({text, title, icon, buttons});
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }
    std::optional<QString> InputBox(const QString &prompt, const QString &title, const QString &defaultText) override
    {
        boxes.append({prompt, title, Icon::None, Buttons::Ok});
        if (inputs.isEmpty())
            return defaultText;
        const QString answer = inputs.takeFirst();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    }
    void Beep() override { ++beeps; }
};

}  // namespace qvn::test
