#pragma once
#include "platform/net/ftpcontrol.h"
#include "window/controls.h"
#include "window/ftplink.h"
#include "window/logbox.h"
#include "window/progressdisplay.h"

#include <QString>

namespace qvn {

// The transfer window: the model that owns the controls' state and the public variables
// through which runs, FTP operations and event handlers talk. Views (widgets or
// console) only observe it. It is made of three parts that functions take on their own
// when they need no more: the log box (LogBox), the FTP control with its flags and
// time-out timers (FtpLink), and the progress labels with their measures
// (ProgressDisplay).
class D000F : public LogBox, public FtpLink, public ProgressDisplay
{
    Q_OBJECT
public:
    explicit D000F(QObject *parent = nullptr);
    ~D000F() override;

    // ---- controls not in a part ----
    QString Caption = QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ");
    UiLabel FrameLog{QStringLiteral("ﾛｸﾞ / 応答 / ﾘｽﾄ")};
    UiButton cmdCancel{QStringLiteral("中止"), true};
    UiButton Command1{QStringLiteral("ﾘｽﾄを元に実行"), false};
    UiButton Command3{QStringLiteral("ﾁｪｯｸ"), false};
    UiLabel identifierLabel{QString()};  // Label(0): "No." and the program number
    UiLabel versionLabel{QString()};     // Label(1): the program's version
    UiLabel &Label(int index) { return index == 0 ? identifierLabel : versionLabel; }

    void setFtp(FtpControl *ftp);  // takes ownership and connects its events

    // SysInfo1.OSPlatform: the platform value the completion step reads (2: NT family).
    struct { int OSPlatform = 2; } SysInfo1;

    qint16 intRunmode = 0;
    qint32 lngLogFile = 0;
    QString strLogFile;

    static QString TranslateCommand(qint32 code);
    static QString TranslateStatus(qint32 code);
    static QString TranslateState(qint32 code);

    // ---- events ----
    void showVersion();               // writes the version label
    void cmdCancel_Click();           // sets intCancel; nothing else
    void Ftp1_Error(qint32 number, const QString &description);
    void Ftp1_Progress(qint32 command, qint32 status, const QString &reply, qint32 count, qint32 size);
    void Ftp1_StateChanged();
    void xferTimer_Timer(int index);

    // Helpers of Ftp1_Progress, public for tests. RateText formats the current rate;
    // WatchMinimumSpeed ends a transfer whose rate has stayed below lngSpeed for more
    // than 30 seconds.
    qint64 CurrentRate(qint32 count) const;
    QString RateText(qint32 count) const;
    void WatchMinimumSpeed(qint64 rate);
    QString RemainTimeText(qint32 count, qint32 remainingSize);
    // The same for a rate already measured.
    static QString RateTextFor(qint64 rate);
    QString RemainTimeTextFor(qint64 rate, qint32 count, qint32 remainingSize);
};

}  // namespace qvn
