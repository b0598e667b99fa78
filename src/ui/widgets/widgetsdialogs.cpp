/*
 * Implements the Dialogs interface with Qt's modal message box and text input dialog, both
 * parented to m_parent, and with the application beep.
 */
#include "ui/widgets/widgetsdialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace qvn {

Dialogs::Answer WidgetsDialogs::MsgBox(const QString &text, const QString &title, Icon icon, Buttons buttons,
                                       Answer defaultAnswer)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(title);
    box.setText(text);
    switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::None: break;
    }
    // A plain OK box always answers Ok, even when it is closed some other way.
    if (buttons == Buttons::Ok) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return Answer::Ok;
    }
    // Every other Buttons value gets Yes and No. Escape or closing the box counts as No, and
    // defaultAnswer only decides which button Enter presses; any result other than Yes becomes No.
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultAnswer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> WidgetsDialogs::InputBox(const QString &prompt, const QString &title,
                                                const QString &defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    if (!ok)
        return std::nullopt;  // Cancel, Escape or the box closed
    return text;
}

void WidgetsDialogs::Beep()
{
    QApplication::beep();
}

}  // namespace qvn
