#pragma once
#include "window/controls.h"
#include "window/linerate.h"

#include <QString>

namespace qvn {

// The progress part of the transfer window: the file-name and figure labels with their
// captions, and the values a transfer's progress is measured against (bytes already
// present, the file's size, the start second, the minimum speed and its watch).
struct ProgressDisplay
{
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

    qint32 lngResCount = 0;  // bytes present before the transfer began (a resumed download)
    qint32 lngSize = 0;
    qint32 lngSpeed = 0;     // minimum speed in bytes per second
    qint32 lngTimeS = 0;     // second the rate first fell below lngSpeed (0: not below)
    qint32 gStart = 0;       // second the transfer began
    LineRateMeter lineRate;  // the rate the minimum-speed watch judges
};

}  // namespace qvn
