#pragma once
#include "window/controls.h"
#include "window/ftpcontrol.h"

#include <QObject>
#include <QString>
#include <functional>

namespace qvn {

// The transfer window: the model that owns the controls' state, the two time-out
// timers and the FTP control, and the public variables through which runs, FTP
// operations and event handlers talk. Views (widgets or console) only observe it.
class D000F : public QObject
{
    Q_OBJECT
public:
    explicit D000F(QObject *parent = nullptr);
    ~D000F() override;

    // ---- controls ----
    QString Caption = QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ");
    UiLabel lblFileName{QStringLiteral("FileName")};
    UiLabel Label9{QStringLiteral("ﾊﾞｲﾄ数:")};
    UiLabel lblCount{QStringLiteral("0")};
    UiLabel Label2{QStringLiteral("転送割合:")};
    UiLabel lblPercent{QStringLiteral("0")};
    UiLabel Label8{QStringLiteral("転送ﾚｰﾄ:")};
    UiLabel lblRate{QStringLiteral("0")};
    UiLabel Label4{QStringLiteral("開始時刻:")};
    UiLabel lblStart{QStringLiteral("0")};
    UiLabel Label1{QStringLiteral("残り時間:")};
    UiLabel lblTime{QStringLiteral("0")};
    UiLabel FrameLog{QStringLiteral("ﾛｸﾞ / 応答 / ﾘｽﾄ")};
    UiButton cmdCancel{QStringLiteral("中止"), true};
    UiButton Command1{QStringLiteral("ﾘｽﾄを元に実行"), false};
    UiButton Command3{QStringLiteral("ﾁｪｯｸ"), false};
    UiLabel identifierLabel{QString()};  // Label(0): identifier label
    UiLabel versionLabel{QString()}; // Label(1): version label
    UiLabel &Label(int index) { return index == 0 ? identifierLabel : versionLabel; }
    XferTimer &xferTimer(int index) { return index == 0 ? m_timer0 : m_timer1; }

    // The FTP control; null until one is installed with setFtp.
    FtpControl *Ftp1 = nullptr;
    void setFtp(FtpControl *ftp);  // takes ownership and connects its events

    // SysInfo1.OSPlatform: the platform value the completion step reads (2: NT family).
    struct { int OSPlatform = 2; } SysInfo1;

    // ---- public variables ----
    qint16 intRunmode = 0;
    qint16 intDownLoad = 0;
    qint16 intLogin = 0;
    qint16 intLogout = 0;
    qint16 intFtpError = 0;
    QString strReply;
    qint16 intCancel = 0;
    qint32 lngResCount = 0;
    qint16 intMD = 0;
    qint32 lngSize = 0;
    qint32 lngSpeed = 0;
    qint32 lngTimeS = 0;
    qint32 lngLogFile = 0;
    QString strLogFile;
    qint32 gStart = 0;

    // ---- the log box ----
    const QString &txtLog() const { return m_log; }
    // Appends text exactly as given; a box already holding more than 16000 characters
    // is emptied first.
    void AddLog(const QString &text);

    static QString TranslateCommand(qint32 code);
    static QString TranslateStatus(qint32 code);
    static QString TranslateState(qint32 code);

    // ---- events ----
    void showVersion();                 // writes the version label
    void cmdCancel_Click();           // sets intCancel; nothing else
    void Ftp1_Error(qint32 number, const QString &description);
    void Ftp1_Progress(qint32 command, qint32 status, const QString &reply, qint32 count, qint32 size);
    void Ftp1_StateChanged();
    void xferTimer_Timer(int index);

    // The publishing run's open log file, which Ftp1_Error writes error lines into.
    // Set by the publishing run; null otherwise.
    std::function<void(const QByteArray &)> writeRunLogFile;

    // Private helpers of Ftp1_Progress, public for tests.
    QString RateText(qint32 count);
    QString RemainTimeText(qint32 count, qint32 remainingSize);

signals:
    void logAppended(const QString &text);
    void logCleared();

private:
    QString m_log;
    XferTimer m_timer0{0};
    XferTimer m_timer1{1};
};

}  // namespace qvn
