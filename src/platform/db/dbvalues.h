#pragma once
#include <QString>
#include <QVariant>

#include <optional>

class QDateTime;

// Column kinds and the conversion of values between what the runs read and write and what
// the engines store.
namespace qvn::db {

// What a column holds, by its name's letter (M, A, L, I, D and three digits) or, for other
// names, by its declared type.
enum class Kind { Other, Text, Int16, Int32, Integer, Date };

Kind kindOf(const QString &column, const QString &declared);

// A value that does not fit its column; the message names the column and the value.
struct ValueError
{
    QString message;
};

// The value a run reads from a stored one: text, a 32-bit or 16-bit integer, a 64-bit
// integer, a QDateTime; NULL as an invalid QVariant. Throws ValueError for a stored value
// that does not fit the column's kind.
QVariant toField(Kind kind, const QString &column, const QVariant &stored);

// The value to store for one a run sets, with the checks the column's kind calls for
// (range of the integer kinds, whole numbers, dates as "yyyy-MM-dd HH:mm:ss" text).
// Throws ValueError when the value cannot be stored in the column.
QVariant toStored(Kind kind, const QString &column, const QVariant &value);

// "yyyy-MM-dd HH:mm:ss" (or with "T"), the form every date is written in.
std::optional<QDateTime> parseStoredDate(QStringView s);

}  // namespace qvn::db
