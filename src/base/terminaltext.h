#pragma once
#include <QString>

namespace qvn {

// Text as it may be written to a terminal: server replies and list values can hold
// control characters that a terminal would act on (escape sequences retitle, clear or
// redraw it). Every C0 control character, DEL and every C1 control character is shown
// as "\xHH" instead; LF, CR and TAB stay as they are when keepLineBreaks is true. The
// log files keep the original text.
QString TerminalSafeText(const QString &text, bool keepLineBreaks = true);

}  // namespace qvn
