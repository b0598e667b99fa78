#pragma once
#include "platform/os/dialogs.h"

class QWidget;

namespace qvn {

// Real message boxes, input dialog and beep of the window view.
class WidgetsDialogs : public Dialogs
{
public:
    explicit WidgetsDialogs(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }
    Answer MsgBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                  Answer defaultAnswer) override;
    std::optional<QString> InputBox(const QString &prompt, const QString &title,
                                    const QString &defaultText) override;
    void Beep() override;

private:
    QWidget *m_parent;
};

}  // namespace qvn
