#include "startup/dispatch.h"

#include "common/localfiles.h"
#include "startup/globals.h"
#include "update/sites.h"
#include "window/d000f.h"

namespace qvn {

RunHandlers &runHandlers()
{
    static RunHandlers handlers = BuiltInRunHandlers();
    return handlers;
}

QString CustomerDataFilePath()
{
    return AppPath + QStringLiteral("/") + CustomerDataName(ProgramNo);
}

namespace {

void reportMissing(D000F &window, const char *name)
{
    window.AddLog(QStringLiteral("この実行モードの処理は組み込まれていません: ") + QString::fromLatin1(name)
                  + QStringLiteral("\r\n"));
}

bool callUpdateCheck(D000F &window, const RunHandlers &handlers, int mode)
{
    if (!handlers.UpdateCheck) {
        reportMissing(window, "UpdateCheck");
        return false;
    }
    handlers.UpdateCheck(window, mode);
    return true;
}

bool call(D000F &window, const std::function<void(D000F &)> &handler, const char *name)
{
    if (!handler) {
        reportMissing(window, name);
        return false;
    }
    handler(window);
    return true;
}

}  // namespace

bool Dispatch(D000F &window, const RunHandlers &handlers)
{
    const int m = window.intRunmode % 10;  // truncating: -13 gives -3
    bool ok = true;
    if ((m < 4 || m == 7) && !FileExists(CustomerDataFilePath()))
        ok = callUpdateCheck(window, handlers, 10);

    switch (m) {
    case 1: return callUpdateCheck(window, handlers, 1) && ok;
    case 7: return callUpdateCheck(window, handlers, 7) && ok;
    case 2: return call(window, handlers.InstallRun, "InstallRun") && ok;
    case 3: return call(window, handlers.CollectRun, "CollectRun") && ok;
    case 4: case 5: case 6: case 8: case 9: return call(window, handlers.RunPublishing, "RunPublishing") && ok;
    default: return ok;  // 0 and negative values: no run
    }
}

}  // namespace qvn
