// The engine's own table format: XDT table files and their XDM memo files, as laid out in
// xdt_format.md beside this header.  Parsing (with the checks a damaged file needs), building
// the header of a new table, and the two commit slots that carry the record count.
//
// An XDT table is read through the same DbfHeader the DBF family fills: fixed-length records
// with a deletion flag byte first, so that the record cache, scans, filters, locks and
// write-behind work unchanged.  What differs is the header: long field names, a null bitmap
// in every record, and a record count that lives in two alternating checksummed slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbf_format.h"

namespace kwz::engine::xdt {

constexpr char kMagic[4] = {'X', 'D', 'T', '\x1A'};
constexpr char kMemoMagic[4] = {'X', 'D', 'M', '\x1A'};
constexpr uint16_t kVersion = 1;
constexpr uint32_t kFixedSize = 64;
constexpr uint32_t kSlotSize = 256;
constexpr uint64_t kSlotOffset[2] = {64, 320};
constexpr uint32_t kDescriptorStart = 576;
constexpr uint32_t kMaxName = 128;
constexpr size_t kMaxAutoinc = 27;  // counters a slot holds
constexpr uint32_t kMemoHeader = 512;
constexpr uint64_t kMemoNextFree = 16;  // offset of the memo file's next-free block

// File header flags (byte 6).
constexpr uint16_t kFlagMemo = 0x0001;

// CRC-32 (the common reflected 0xEDB88320 polynomial).
uint32_t crc32(const void* data, size_t n, uint32_t crc = 0);

bool is_xdt(std::string_view first_bytes);
// The header length to read next, from the 64-byte file header (0 and *why when damaged).
uint32_t header_length(std::string_view fixed, uint64_t size, int32_t* code, std::string* why);
// Parses the whole header (header_length bytes): file header, descriptors and the current
// commit slot.
int32_t parse_header(std::string_view bytes, uint64_t size, DbfHeader* out, std::string* why);
// Lays out a new table's header (count 0) from its fields.
int32_t build_header(const std::vector<FieldSpec>& defs, uint8_t code_page, DbfHeader* out,
                     std::string* why);
// The header bytes of h: file header, both slots (sequences 1 and 2, h's count) and descriptors.
std::string serialize_header(const DbfHeader& h);
// The 64-byte file header of h.
std::string fixed_header(const DbfHeader& h);

// One commit slot as stored.
struct Slot {
  uint64_t seq = 0;
  uint64_t count = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  std::vector<int64_t> autoinc;
};
std::string encode_slot(const Slot& s);
// False when the slot is unused or fails its checksum.
bool decode_slot(std::string_view bytes, size_t autoinc_fields, Slot* out);
// From both slots as stored (2 * kSlotSize bytes): the current one.  False when neither is
// whole.
bool current_slot(std::string_view both, size_t autoinc_fields, Slot* out);
// The slot the commit with sequence seq goes to.
inline uint64_t slot_offset(uint64_t seq) { return kSlotOffset[seq & 1]; }
// The slot of h as it stands now, with today's date and the given sequence.
Slot slot_of(const DbfHeader& h, uint64_t seq, uint32_t count);

// The XDM memo file header (kMemoHeader bytes) for a block size.
std::string memo_header(uint32_t block_size, uint32_t next_free);
// Checks an XDM header; gives its block size.
int32_t parse_memo_header(std::string_view bytes, uint32_t* block_size, std::string* why);

// Both slots fail their checksum.  A shared reader may find them so while other users' commits
// write one and then the other during its read: it reads again, a few times, before it calls
// the file damaged.
inline constexpr const char* kSlotsDamaged = "both commit slots of the header fail their checksum";
constexpr int kSlotReadTries = 100;
void pause_before_reread();

// The presence byte of an open of the file behind fd: the XDT lock region's own, or the one
// of the DBF family.
uint64_t presence_offset_of(int fd);

}  // namespace kwz::engine::xdt
