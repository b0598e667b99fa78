/*
 * Moves a slot's recordset to its first row; a bad slot number, an empty slot or a database error
 * all become -1.
 */
#include "common/recordslots.h"

namespace qvn {

qint16 MoveToFirstRow(RecordSlots &tables, int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return -1;
    auto &rs = tables.recordsets[slot];
    if (!rs)
        return -1;
    try {
        rs->moveFirst();
        return 0;
    } catch (const DbError &) {
        return -1;
    }
}

}  // namespace qvn
