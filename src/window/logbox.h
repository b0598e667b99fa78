#pragma once
#include <QObject>
#include <QString>

namespace qvn {

// The transfer window's log box (txtLog): what runs and event handlers append, what the
// views show and what the download log receives at the end of a run.
class LogBox : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &txtLog() const { return m_log; }
    // Appends text exactly as given; a box already holding more than 16000 characters
    // is emptied first.
    void AddLog(const QString &text);

signals:
    void logAppended(const QString &text);
    void logCleared();

private:
    QString m_log;
};

}  // namespace qvn
