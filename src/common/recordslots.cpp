#include "common/recordslots.h"

namespace qvn {

std::array<std::unique_ptr<Database>, kSlotCount> &DatabaseSlots()
{
    static std::array<std::unique_ptr<Database>, kSlotCount> table;
    return table;
}

std::array<std::unique_ptr<Recordset>, kSlotCount> &RecordsetSlots()
{
    static std::array<std::unique_ptr<Recordset>, kSlotCount> table;
    return table;
}

qint16 MoveToFirstRow(int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return -1;
    auto &rs = RecordsetSlots()[slot];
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
