/*
 * Escapes control characters so text can be written to a terminal, copying every other character
 * unchanged.
 */
#include "base/terminaltext.h"

namespace qvn {

QString TerminalSafeText(const QString &text, bool keepLineBreaks)
{
    auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool lineBreak = c == u'\n' || c == u'\r' || c == u'\t';
        if (!isControl(c) || (lineBreak && keepLineBreaks)) {
            out += ch;
            continue;
        }
        // ESC (0x1b) becomes "\x1b" in lower-case hex; C1 codes end at 0x9f, so two digits always
        // suffice.
        out += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, u'0');
    }
    return out;
}

}  // namespace qvn
