#pragma once

namespace qvn {

class D000F;
struct Installation;

// The publishing run (run modes whose last digit is 4, 5, 6, 8 or 9): checks the line,
// waits as the run mode asks, puts the maintenance file mainte.txt on the rental sites,
// waits an hour (not for last digits 8 and 9), uploads the list databases and customer
// data files of the in-house upload folder and the data files of the master database's
// CD configuration table, and keeps an upload log that it copies to the in-house
// upload-log folder. The tens digit chooses the upload mode (another digit than 1, 2, 3,
// 4 or 7 asks the operator), the digits above it the minutes to wait first.
//
// Raises EndProgram when the operator answers 99 or the local mainte.txt holds an empty
// table, and RunError when the upload log cannot be written or copied, an in-house place
// cannot be reached, or the master database cannot be read (the upload log, when open,
// ends with the reason).
void RunPublishing(Installation &inst, D000F &window);

}  // namespace qvn
