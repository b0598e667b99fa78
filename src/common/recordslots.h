#pragma once
#include "platform/db/database.h"

#include <array>
#include <memory>

namespace qvn {

// The slot tables of an installation: up to ten open databases and ten open recordsets,
// indexed 0 to 9. The list tasks use slot 0 for the list they work on and slot 1 for a
// second database or recordset; each task empties the slots it filled.
inline constexpr int kSlotCount = 10;

struct RecordSlots
{
    std::array<std::unique_ptr<Database>, kSlotCount> databases;
    std::array<std::unique_ptr<Recordset>, kSlotCount> recordsets;
};

// Moves the recordset of a slot to its first row. Returns 0 (false) when it did, -1
// (true) when it could not: no rows, an empty or closed slot, a slot number outside
// 0..9. Never throws.
qint16 MoveToFirstRow(RecordSlots &tables, int slot);

}  // namespace qvn
