/*
 * Classifies a column name by its letter-and-three-digits form, matched in either case, and maps
 * the letter to the kind of value the column holds.
 */
#include "base/columnletter.h"

#include <QRegularExpression>

namespace qvn {

ColumnLetter ColumnLetterKind(const QString &column)
{
    static const QRegularExpression lettered(QStringLiteral("^([MADLI])[0-9]{3}$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto m = lettered.match(column);
    if (!m.hasMatch())
        return ColumnLetter::None;
    // Both M and A give Text; for example "a015" is upper-cased to 'A'.
    switch (m.captured(1).toUpper().at(0).unicode()) {
    case 'M':
    case 'A': return ColumnLetter::Text;
    case 'L': return ColumnLetter::Int32;
    case 'I': return ColumnLetter::Int16;
    case 'D': return ColumnLetter::Date;
    }
    return ColumnLetter::None;
}

}  // namespace qvn
