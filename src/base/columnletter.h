#pragma once
#include <QString>

namespace qvn {

// The list tables and the update-information tables name their columns by a letter and
// three digits ("L000", "M010", "D001"), and the letter, in either case, says what the
// column holds: M and A text, L a 32-bit integer, I a 16-bit integer, D a date (stored as
// "yyyy-MM-dd HH:mm:ss" text). The database layer checks and converts values by it, and
// the tables are created with the types it gives.
enum class ColumnLetter { None, Text, Int32, Int16, Date };

// What a column of that form holds; None for a name of any other form.
ColumnLetter ColumnLetterKind(const QString &column);

}  // namespace qvn
