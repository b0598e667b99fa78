#pragma once
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qvn {

class D000F;
class UiButton;
class UiLabel;

// The Qt Widgets view of the transfer window: file name on top, the headings with
// their values in one row, the log box in its frame, the buttons and the identifier
// and version labels at the bottom. Closing it ends the process at once.
class TransferWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TransferWindow(D000F &model, QWidget *parent = nullptr);

    QLabel *labelFor(const UiLabel &label) const;
    QPlainTextEdit *logBox() const { return m_log; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *bind(UiLabel &label);
    QPushButton *bind(UiButton &button);

    D000F &m_model;
    QPlainTextEdit *m_log = nullptr;
    QList<QPair<const UiLabel *, QLabel *>> m_labels;
};

}  // namespace qvn
