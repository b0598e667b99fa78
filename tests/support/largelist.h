#pragma once
#include <QString>

namespace qvn::test {

// A customer's list database of at least `bytes` bytes, as a long installation leaves it:
// the five events of a check and download, and T000 rows of ordinary size (a scrambled
// connection text, folders, a file name unique to the row, dates, sizes, states), each
// with its own row key. The engine writes the rows itself, a few statements for the whole
// file, so that even 50 MiB take seconds. Returns the number of T000 rows, or -1 (with the
// reason in *error) when the file could not be written.
qint64 WriteLargeList(const QString &path, qint64 bytes, QString *error);

}  // namespace qvn::test
