#include "app/slots/slot_mode.h"

#include "app/shell/named.h"
#include "app/shell/session.h"
#include "rdd/workareas.h"

namespace kwz {

bool slot_is_shared(int slot) {
  Value exclusive = session::field("MSMODE", slot, mode::EXCLUSIVE);
  if (exclusive.is_logical() && !exclusive.logical()) return true;
  // The table itself has the last word: one its driver holds shared is locked record by record.
  rdd::Area* a = rdd::area_at(slot);
  Value shared;
  return a && a->open && a->info(rdd::DBI_SHARED, shared) && shared.is_logical() && shared.logical();
}

}  // namespace kwz
