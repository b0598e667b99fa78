#pragma once
#include <QString>

namespace qvn {

struct Installation;

// Compares every row of the new list (folder & newListName) with the current list
// (folder & ######.mdb) and with the copies already in the download folder, and writes
// into the row what the installation has to do: L002 the local copy's size, I000 the
// state (0 complete and unchanged, 1 changed or incomplete, 2 older than the reference,
// 3 new or missing locally) and, for a changed date, D001 the reference date. A missing
// new list is told in a box and ends the program.
void VerifyListFiles(const Installation &inst, const QString &folder, const QString &newListName);

}  // namespace qvn
