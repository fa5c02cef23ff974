// Forced into every C++ compile by CMakeLists.txt.
// GCC 12 with optimisation reports -Wrestrict inside libstdc++'s own std::string code
// (char_traits::copy reached from operator+(const char*, string&&), insert and assign) for
// ranges that cannot overlap: a known false positive of that compiler (GCC bug 105329).
// Including <string> here, before anything else, confines the pragma to the library's header;
// -Wrestrict stays on for this program's code.
#pragma once
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
#endif
