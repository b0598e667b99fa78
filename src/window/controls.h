#pragma once
#include <QObject>
#include <QString>

class QTimer;

namespace qvn {

// A label of the transfer window: what the runs set, what the views show.
class UiLabel : public QObject
{
    Q_OBJECT
public:
    explicit UiLabel(const QString &caption, QObject *parent = nullptr)
        : QObject(parent), m_caption(caption) {}

    QString Caption() const { return m_caption; }
    void setCaption(const QString &c) { if (c != m_caption) { m_caption = c; emit changed(); } }
    // Free text kept with the label (lblTime keeps the last shown remaining seconds here).
    QString Tag;
    bool Visible() const { return m_visible; }
    void setVisible(bool v) { if (v != m_visible) { m_visible = v; emit changed(); } }
    // Text colour as 0xRRGGBB; -1 is the view's default colour.
    qint32 ForeColor() const { return m_foreColor; }
    void setForeColor(qint32 rgb) { if (rgb != m_foreColor) { m_foreColor = rgb; emit changed(); } }

signals:
    void changed();

private:
    QString m_caption;
    bool m_visible = true;
    qint32 m_foreColor = -1;
};

// A button of the transfer window.
class UiButton : public QObject
{
    Q_OBJECT
public:
    UiButton(const QString &caption, bool enabled, QObject *parent = nullptr)
        : QObject(parent), m_caption(caption), m_enabled(enabled) {}
    QString Caption() const { return m_caption; }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool e) { if (e != m_enabled) { m_enabled = e; emit changed(); } }

signals:
    void changed();
    void clicked();  // emitted by a view when the user presses the button

private:
    QString m_caption;
    bool m_enabled;
};

// One element of the window's timer array: interval in milliseconds, enabled flag,
// and a tick that reaches the window with the element's index. Enabling an enabled
// timer restarts its full interval.
class XferTimer : public QObject
{
    Q_OBJECT
public:
    XferTimer(int index, QObject *parent = nullptr);
    int Interval() const;
    void setInterval(int ms);
    bool Enabled() const;
    void setEnabled(bool on);

signals:
    void ticked(int index);  // the tick event; reaches D000F::xferTimer_Timer

private:
    int m_index;
    QTimer *m_timer;
};

}  // namespace qvn
