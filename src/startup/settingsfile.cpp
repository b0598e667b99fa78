/*
 * Parses the text of qv.ini and the command-line run mode. SplitSettingsItems turns the text into
 * items, and ApplySettingsItems reads the known keys from them into SettingsFileValues. Both the
 * program number and the run mode are read through parseRoundedInteger with explicit bounds.
 */
#include "startup/settingsfile.h"

#include "base/rounding.h"
#include "common/localtarget.h"

namespace qvn {

QStringList SplitSettingsItems(const QString &text)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isLineEnd = [](QChar c) { return c == u'\r' || c == u'\n'; };
    while (i < n) {
        // Only spaces and tabs are skipped, and only before an item; trailing blanks stay part of
        // it.
        while (i < n && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        QString item;
        if (i < n && text[i] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            if (close >= 0) {
                item = text.mid(i + 1, close - i - 1);
                i = close + 1;
                // Anything between the closing quote and the separator is dropped.
                while (i < n && text[i] != u',' && !isLineEnd(text[i]))
                    ++i;
            } else {
                item = text.mid(i + 1);  // unterminated quote: the rest of the text
                i = n;
            }
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u',' && !isLineEnd(text[i]))
                ++i;
            item = text.mid(start, i - start);
        }
        // A CR LF pair counts as one separator: for "a\r\nb", i stops at the CR after "a", steps
        // two, and the next item is "b".
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            i += 2;
        else if (i < n)
            ++i;
        // Two commas in a row, a blank line or an empty quoted item give an empty string, which is
        // dropped.
        if (!item.isEmpty())
            items << item;
    }
    return items;
}

QString UnknownSettingsKeyMessage(const QString &key)
{
    return QStringLiteral("予期しない select 文です。[qvdmodu] 3 (main) ftx0 = ") + key;
}

bool ApplySettingsItems(const QStringList &items, SettingsFileValues &values,
                        const std::function<void(const QString &key)> &warn, QString *error)
{
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            continue;
        // The key and value are not trimmed, so "プログラム = 5" yields a key with a trailing blank,
        // which goes to warn as unknown.
        const QString key = item.left(eq);
        const QString value = item.mid(eq + 1);
        if (key == u"プログラム") {
            const auto number = parseRoundedInteger(value, INT32_MIN, INT32_MAX);
            // The '.' test rejects any fraction, so "12.4" fails instead of being rounded to 12.
            if (!number || value.contains(u'.')) {
                *error = QStringLiteral("qv.ini の プログラム が整数ではありません: ") + value;
                return false;
            }
            values.programNoText = value;
            values.programNo = static_cast<qint32>(*number);
        } else if (key == u"暗号１") {
            values.keyByteText = value;
        } else if (key == u"レジストリ") {
            values.regPrefix = value;
        } else {
            warn(key);
        }
    }
    // The prefix becomes part of the settings file's name: it must not lead into
    // another folder.
    if (!values.regPrefix.isEmpty() && !IsPlainFileName(values.regPrefix)) {
        *error = QStringLiteral("qv.ini の レジストリ に \\ / .. は使えません: ") + values.regPrefix;
        // This is checked once after all items, so only the last レジストリ value matters.
        return false;
    }
    return true;
}

bool ParseRunMode(const QString &commandLine, qint16 *mode)
{
    const auto v = parseRoundedInteger(commandLine, -32768, 32767);
    // The bounds passed to parseRoundedInteger keep the cast below from wrapping; for example,
    // 40000 fails here.
    if (!v)
        return false;
    *mode = static_cast<qint16>(*v);
    return true;
}

}  // namespace qvn
