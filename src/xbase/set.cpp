/*
 * Hands out one shared Settings object, built on first use.
 */
#include "xbase/set.h"

namespace kwz::xb {

Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace kwz::xb
