// The DBF header and field descriptors: parsing (with the checks a damaged file needs) and
// building the header of a new table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::engine {

enum class MemoKind : uint8_t { None, DbtPlain, DbtBlock, Fpt, Xdm };

struct Field {
  std::string name;        // upper case as stored, at most 10 characters in a DBF
  char type = 'C';         // the type letter
  uint32_t offset = 0;     // in the record; the first field is at 1
  uint32_t length = 0;
  uint8_t decimals = 0;    // 0 for a long C field (its width already holds that byte)
  uint8_t flags = 0;       // extended family field flags
  int32_t type_code = 0;   // engine type code (engine.h FieldTypeCode)
  bool hidden = false;     // system column (the null flags): not shown through the API
  int16_t null_bit = -1;   // extended family: this field's bit in the null flags, -1 for none
  int16_t var_bit = -1;    // V/Q fields: the "shorter than the width" bit in the null flags
  bool is_memo() const { return type == 'M' || type == 'G' || type == 'P' || type == 'W'; }
};

// A field of a table to create.
struct FieldSpec {
  std::string name;
  char type = 'C';
  uint32_t length = 0;
  uint32_t decimals = 0;
};

struct DbfHeader {
  uint8_t version = 0x03;
  uint8_t year = 0, month = 0, day = 0;
  uint32_t record_count = 0;   // as stored
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  uint8_t table_flags = 0;
  uint8_t code_page = 0;
  bool extended = false;       // 0x30..0x32: binary memo pointers, backlink area
  bool writable = true;        // false when a field type is unknown to us
  MemoKind memo = MemoKind::None;
  std::vector<Field> fields;
  int null_flags_field = -1;   // index of the null flags column, -1 when there is none
  std::string warning;         // what open should report without failing ("" when all is well)
  // The engine's own format (xdt/xdt_format.h): the commit slot's sequence as last read, and
  // the next value of each auto-increment field in field order.
  bool xdt = false;
  uint64_t commit_seq = 0;
  std::vector<int64_t> autoinc_next;
  bool has_memo_fields() const;
};

// Parses the first header_length bytes of a table.  size is the file size.  On failure answers
// a code (kDamagedTable, kUnsupportedVersion, kEncrypted) and a description in *why.
int32_t parse_dbf_header(std::string_view bytes, uint64_t size, DbfHeader* out, std::string* why);
// Only the 32-byte prefix: the header length to read next (0 and *why on failure).
uint32_t dbf_header_length(std::string_view first32, uint64_t size, std::string* why);

// True when a new table with these fields must be of the extended family (version 0x30): the
// binary types I, Y, B and T exist only there.
bool needs_extended(const std::vector<FieldSpec>& defs);
// Checks the field list of a new table and lays the header out (count 0, today's date).
int32_t build_dbf_header(const std::vector<FieldSpec>& defs, uint8_t version, uint8_t code_page,
                         DbfHeader* out, std::string* why);
// The header bytes (header_length) of h.
std::string serialize_dbf_header(const DbfHeader& h);
// Parses "NAME,C,30,0;BORN,D;" into defs (fixed widths need no length; one given is ignored).
int32_t parse_field_list(std::string_view text, std::vector<FieldSpec>* out, std::string* why);

// Engine type code of a type letter (kFieldUnknown for letters we do not know).
int32_t field_type_code(char type, bool extended);

// Little-endian helpers.
inline uint32_t get_u32le(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
inline uint16_t get_u16le(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// Today's date as the header's last-update bytes (year since 1900, month, day).
void put_today(char* ymd);

inline void put_u32le(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_u16le(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline uint32_t get_u32be(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}
inline void put_u32be(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

}  // namespace kwz::engine
