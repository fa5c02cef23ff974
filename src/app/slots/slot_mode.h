// How a work slot's table is really open: shared or exclusive as it was opened (MSMODE), not
// as the SET EXCLUSIVE toggle stands now (the user may switch it after opening).
#pragma once

namespace kwz {

// True when the slot's table is open shared, so writes need record locks.
bool slot_is_shared(int slot);

}  // namespace kwz
