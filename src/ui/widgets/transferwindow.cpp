/*
 * Builds the Qt Widgets face of a D000F model. Each model label and button gets a widget through
 * bind, which copies the current state and follows the model's changed signal; button clicks are
 * passed back as the model button's clicked signal. The log box starts with the model's whole log
 * text, then follows logAppended and logCleared. labelFor finds the widget made for a model label.
 * Closing the window flushes the standard streams and ends the process at once.
 */
#include "ui/widgets/transferwindow.h"

#include "window/d000f.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdio>
#include <unistd.h>

namespace qvn {
namespace {

// The Japanese font family that scripts/install-deps installs (Debian fonts-ipafont-gothic):
// every font of the window names it after the fonts it asks for first, so that a machine
// without those shows the Japanese texts in it rather than as empty boxes. IPAGothic is
// its fixed-pitch face, IPAPGothic its proportional one.
const QString kFixedPitchFallback = QStringLiteral("IPAGothic");
const QString kProportionalFallback = QStringLiteral("IPAPGothic");

// Turns each CR LF pair into a single line end, so the log box shows no extra break; a lone CR is
// left as it is.
QString forDisplay(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

}  // namespace

TransferWindow::TransferWindow(D000F &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setWindowTitle(model.Caption);
    setObjectName(QStringLiteral("D000F"));
    // Labels and buttons: the desktop's own font first, then the Japanese family.
    QFont windowFont = font();
    // The desktop family is tried first, then the proportional fallback, then the fixed-pitch
    // fallback, for characters the earlier families lack.
    windowFont.setFamilies({windowFont.family(), kProportionalFallback, kFixedPitchFallback});
    setFont(windowFont);

    auto *top = new QVBoxLayout(this);
    top->addWidget(bind(model.lblFileName));

    auto *grid = new QGridLayout;
    // Each pair is a heading and its value, placed in rows 0 and 1 of the same grid column, so the
    // five pairs fill five columns.
    const std::pair<UiLabel *, UiLabel *> columns[] = {{&model.Label9, &model.lblCount},
                                                        {&model.Label2, &model.lblPercent},
                                                        {&model.Label8, &model.lblRate},
                                                        {&model.Label4, &model.lblStart},
                                                        {&model.Label1, &model.lblTime}};
    int col = 0;
    for (const auto &[heading, value] : columns) {
        grid->addWidget(bind(*heading), 0, col);
        grid->addWidget(bind(*value), 1, col);
        ++col;
    }
    top->addLayout(grid);

    auto *frame = new QGroupBox(model.FrameLog.Caption());
    frame->setObjectName(QStringLiteral("FrameLog"));
    auto *frameLayout = new QVBoxLayout(frame);
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("txtLog"));
    m_log->setReadOnly(true);
    m_log->setMinimumSize(560, 240);
    QFont font;
    // The families are tried in order; the style hint and fixed pitch set below let Qt choose some
    // monospace face if none of the listed ones is installed.
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), kFixedPitchFallback,
                      QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic"),
                      QStringLiteral("Monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    m_log->setFont(font);
    m_log->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background-color: #008080; }"));
    // Filling the box with the text so far means a window made mid-run still shows the earlier
    // log; text added later arrives through logAppended.
    m_log->setPlainText(forDisplay(model.txtLog()));
    frameLayout->addWidget(m_log);
    top->addWidget(frame, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(bind(model.cmdCancel));
    bottom->addWidget(bind(model.Command1));
    bottom->addWidget(bind(model.Command3));
    bottom->addStretch(1);
    bottom->addWidget(bind(model.identifierLabel));
    bottom->addWidget(bind(model.versionLabel));
    top->addLayout(bottom);

    connect(&model, &D000F::logAppended, this, [this](const QString &text) {
        // Inserting at the end through a cursor, rather than appending a paragraph, keeps text
        // without a trailing line end joined to whatever the next append brings.
        QTextCursor cursor = m_log->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(forDisplay(text));
        m_log->setTextCursor(cursor);
        // Scrolls to the bottom after every append, so the newest line stays in view.
        m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
    });
    connect(&model, &D000F::logCleared, m_log, &QPlainTextEdit::clear);
}

QLabel *TransferWindow::bind(UiLabel &label)
{
    // The widget starts with the caption and then gets its full state from update, so caption,
    // visibility and colour match the model from the start.
    auto *w = new QLabel(label.Caption());
    m_labels.append({&label, w});
    auto update = [w, &label] {
        w->setText(label.Caption());
        w->setVisible(label.Visible());
        // A negative ForeColor means no colour of its own; otherwise the value is written as six
        // hex digits, e.g. 255 gives "color: #0000ff;".
        w->setStyleSheet(label.ForeColor() >= 0
                             ? QStringLiteral("color: #%1;").arg(label.ForeColor(), 6, 16, QLatin1Char('0'))
                             : QString());
    };
    update();
    // The connection uses w as its context, so it ends when the label widget is destroyed.
    connect(&label, &UiLabel::changed, w, update);
    return w;
}

QPushButton *TransferWindow::bind(UiButton &button)
{
    auto *b = new QPushButton(button.Caption());
    b->setEnabled(button.Enabled());
    // Only the enabled state follows the model; the caption is read once, when the button is made.
    connect(&button, &UiButton::changed, b, [b, &button] { b->setEnabled(button.Enabled()); });
    // A signal-to-signal connection: a click emits the model button's clicked signal, so whatever
    // listens to the model reacts to the real button.
    connect(b, &QPushButton::clicked, &button, &UiButton::clicked);
    return b;
}

QLabel *TransferWindow::labelFor(const UiLabel &label) const
{
    // A linear search over the pairs recorded by bind; returns nullptr for a label never bound to
    // this window.
    for (const auto &[model, widget] : m_labels) {
        if (model == &label)
            return widget;
    }
    return nullptr;
}

void TransferWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window ends the process at once, whatever run is in progress: no file
    // is closed, no logout is sent, no log is written.
    event->accept();
    // _exit skips destructors and the normal flushing of stdio buffers, so pending output is
    // written out by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(130);
}

}  // namespace qvn
