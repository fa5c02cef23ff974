// The XDT header, its field descriptors and commit slots, and the XDM memo header: the layout
// of xdt_format.md, byte for byte.
#include "engine/xdt/xdt_format.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "engine/codes.h"
#include "engine/engine.h"
#include "engine/io.h"
#include "engine/lock_scheme.h"

namespace kwz::engine::xdt {

namespace {

// Starts at the top byte, so each shift leaves p[0] in the low eight bits. The cast matters where
// char is signed: a byte 0xFF would otherwise widen to all ones and wipe out the bytes gathered so
// far.
uint64_t get_u64le(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
void put_u64le(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Fields whose bytes are binary: no code page applies to them, and a blank record holds zeros.
bool binary_type(char t) {
  return t == 'I' || t == 'T' || t == 'Y' || t == 'B' || t == 'M' || t == 'W';
}

// The one width a type allows (0: the descriptor gives it).
uint32_t fixed_width(char t) {
  switch (t) {
    case 'D': case 'T': case 'Y': case 'B': return 8;
    case 'L': return 1;
    case 'I': case 'M': case 'W': return 4;
    default: return 0;
  }
}

// The first character must be a letter, so no field of a file can take the name "_NULLFLAGS" that
// assign_bits gives the hidden bitmap field.
bool valid_name(std::string_view n) {
  if (n.empty() || n.size() > kMaxName || !std::isalpha(static_cast<unsigned char>(n[0])))
    return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The width and decimals a field of type t may have; the reason when it may not.
bool check_width(char t, uint32_t len, uint32_t dec, std::string* why) {
  switch (t) {
    case 'C':
      // The comma expression stores the reason first and then returns false; the other cases use
      // the same form.
      if (len < 1 || len > 65535) return *why = "must be 1 to 65535 wide", false;
      return dec == 0 || (*why = "cannot have decimals", false);
    case 'V':
      if (len < 1 || len > 254) return *why = "must be 1 to 254 wide", false;
      return dec == 0 || (*why = "cannot have decimals", false);
    case 'N': case 'F':
      // Decimals need room for the point and at least one digit before it: width 5 with 3 decimals
      // passes (3 + 2 = 5), width 4 with 3 does not.
      if (len < 1 || len > 20 || dec > 15 || (dec > 0 && dec + 2 > len))
        return *why = "has an impossible width or decimals", false;
      return true;
    case 'B':
      if (len != 8 || dec > 15) return *why = "has an impossible width or decimals", false;
      return true;
    case 'Y':
      if (len != 8 || dec != 4) return *why = "has an impossible width or decimals", false;
      return true;
    case 'D': case 'T': case 'L': case 'I': case 'M': case 'W':
      if (len != fixed_width(t) || dec != 0)
        return *why = "has a width other than " + std::to_string(fixed_width(t)), false;
      return true;
    default:
      return *why = std::string("has the unknown type ") + t, false;
  }
}

// Null bits: one per field in field order, then the length bit of every V field.
void assign_bits(DbfHeader* h, uint32_t bitmap_offset, uint32_t bitmap_length) {
  int bit = 0;
  for (Field& f : h->fields) f.null_bit = static_cast<int16_t>(bit++);
  for (Field& f : h->fields)
    if (f.type == 'V') f.var_bit = static_cast<int16_t>(bit++);
  Field nf;
  nf.name = "_NULLFLAGS";
  nf.type = '0';
  nf.offset = bitmap_offset;
  nf.length = bitmap_length;
  nf.flags = 0x01;
  nf.hidden = true;
  nf.type_code = kFieldUnknown;
  h->null_flags_field = static_cast<int>(h->fields.size());
  h->fields.push_back(std::move(nf));
}

// Must run before assign_bits appends the hidden field, which would be counted as one more bit.
// Seven fields of which two are V need 9 bits, so 2 bytes.
uint32_t bitmap_bytes(const std::vector<Field>& fields) {
  uint32_t bits = 0;
  for (const Field& f : fields) bits += f.type == 'V' ? 2 : 1;
  return (bits + 7) / 8;
}

// The hidden bitmap field carries only flag 0x01, so the result is the same before and after
// assign_bits.
size_t autoinc_count(const DbfHeader& h) {
  size_t n = 0;
  for (const Field& f : h.fields) n += (f.flags & 0x08) ? 1 : 0;
  return n;
}

void today(uint16_t* y, uint8_t* m, uint8_t* d) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  *y = static_cast<uint16_t>(tm.tm_year + 1900);
  *m = static_cast<uint8_t>(tm.tm_mon + 1);
  *d = static_cast<uint8_t>(tm.tm_mday);
}

// Skipping hidden fields gives the same bytes before and after assign_bits; build_header relies on
// this when it measures the descriptors first and appends the hidden field later. Each descriptor
// is 16 bytes and then the name without a terminator, so a field named CITY takes 20.
std::string descriptors(const DbfHeader& h) {
  std::string out;
  for (const Field& f : h.fields) {
    if (f.hidden) continue;
    std::string d(16, '\0');
    put_u16le(d.data(), static_cast<uint16_t>(16 + f.name.size()));
    d[2] = f.type;
    d[3] = static_cast<char>(f.flags);
    put_u32le(d.data() + 4, f.offset);
    put_u32le(d.data() + 8, f.length);
    d[12] = static_cast<char>(f.decimals);
    // parse_header does not read this byte: it knows an auto-increment field by flag 0x08 alone.
    d[13] = (f.flags & 0x08) ? 1 : 0;
    d[14] = static_cast<char>(f.name.size());
    d += f.name;
    out += d;
  }
  return out;
}

}  // namespace

// The inversions on entry and exit cancel between calls, so passing the result for one stretch as
// crc continues the sum over the next stretch.
uint32_t crc32(const void* data, size_t n, uint32_t crc) {
  // Eight bytes a step (slicing by eight): the slots are read and checked at every commit.
  static const auto table = [] {
    struct T { uint32_t v[8][256]; } t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[0][i] = c;
    }
    // v[s][i] is the effect of byte i with s more bytes following it. It is derived from v[0],
    // also at indexes above i, so v[0] has to be complete before this loop starts.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t.v[s][i] = (t.v[s - 1][i] >> 8) ^ t.v[0][t.v[s - 1][i] & 0xFF];
    return t;
  }();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    // The word is put together byte by byte, so neither the host's byte order nor the alignment of
    // p matters. The first byte has seven others after it in the step and therefore looks in v[7];
    // the last one, p[7], looks in v[0].
    const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = table.v[7][lo & 0xFF] ^ table.v[6][(lo >> 8) & 0xFF] ^ table.v[5][(lo >> 16) & 0xFF] ^
          table.v[4][lo >> 24] ^ table.v[3][p[4]] ^ table.v[2][p[5]] ^ table.v[1][p[6]] ^ table.v[0][p[7]];
  }
  // The rest, at most seven bytes. The 60 checksummed bytes of the file header take seven steps of
  // eight and four single ones.
  for (; n > 0; --n) crc = table.v[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool is_xdt(std::string_view b) { return b.size() >= 4 && std::memcmp(b.data(), kMagic, 4) == 0; }

uint32_t header_length(std::string_view b, uint64_t size, int32_t* code, std::string* why) {
  *code = kDamagedTable;
  // b may be just the first 64 bytes of the file, while size is that of the whole file, which must
  // at least reach past both commit slots.
  if (b.size() < kFixedSize || size < kDescriptorStart) {
    *why = "the file is too short to be an XDT table (" + std::to_string(size) + " bytes)";
    return 0;
  }
  if (!is_xdt(b)) {
    *why = "the file does not begin with the XDT signature";
    return 0;
  }
  // Checked before the version, so that a damaged version number is reported as damage and not as
  // a format that is unsupported. The sum covers bytes 0 to 59 and sits right after them.
  if (crc32(b.data(), 60) != get_u32le(b.data() + 60)) {
    *why = "the XDT file header fails its checksum";
    return 0;
  }
  uint16_t v = get_u16le(b.data() + 4);
  if (v != kVersion) {
    *code = kUnsupportedVersion;
    *why = "XDT format version " + std::to_string(v) + " is not supported";
    return 0;
  }
  uint32_t hl = get_u32le(b.data() + 8);
  uint32_t dl = get_u32le(b.data() + 28);
  // The sum is taken in 64 bits, since a huge dl would wrap in 32 and could pass for a fitting
  // length. With 40 bytes of descriptors hl must be 616. The limit of 65535 lets parse_header keep
  // the length in 16 bits.
  if (hl < kDescriptorStart || hl != kDescriptorStart + uint64_t(dl) || hl > 65535 || hl > size) {
    *why = "the header length " + std::to_string(hl) + " does not fit the file of " +
           std::to_string(size) + " bytes";
    return 0;
  }
  *code = kOk;
  // At least 576 here, so 0 stays free to mean failure.
  return hl;
}

// Builds the result in a local header and moves it to *out only after the last check, so a failure
// leaves the caller's header as it was.
int32_t parse_header(std::string_view b, uint64_t size, DbfHeader* out, std::string* why) {
  int32_t code = kOk;
  uint32_t hl = header_length(b, size, &code, why);
  if (hl == 0) return code;
  if (b.size() < hl) {
    *why = "the header is cut short";
    return kDamagedTable;
  }
  const char* p = b.data();
  DbfHeader h;
  h.xdt = true;
  h.extended = true;  // binary numbers and memo pointers, as in the extended DBF family
  h.version = 0;
  h.header_length = static_cast<uint16_t>(hl);
  const uint32_t rl = get_u32le(p + 12);
  const uint32_t n = get_u16le(p + 16);
  h.code_page = static_cast<uint8_t>(p[18]);
  const uint16_t flags = get_u16le(p + 6);
  const uint32_t bm_off = get_u32le(p + 20), bm_len = get_u32le(p + 24);
  const uint32_t dl = get_u32le(p + 28);
  // Both limits matter: a record has its deletion flag byte and at least something after it, and
  // the length is narrowed to 16 bits below.
  if (rl < 2 || rl > 65535) {
    *why = "the record length " + std::to_string(rl) + " is impossible";
    return kDamagedTable;
  }
  if (n == 0 || n > 255) {
    *why = "the field count " + std::to_string(n) + " is impossible";
    return kDamagedTable;
  }
  // These bytes are all present: header_length made sure that hl is kDescriptorStart + dl, and b
  // holds at least hl bytes.
  if (crc32(p + kDescriptorStart, dl) != get_u32le(p + 32)) {
    *why = "the field descriptors fail their checksum";
    return kDamagedTable;
  }
  h.record_length = static_cast<uint16_t>(rl);
  // Byte 0 of a record is the deletion flag, so the first field lies at offset 1.
  uint32_t pos = kDescriptorStart, off = 1;
  std::set<std::string> names;
  for (uint32_t i = 0; i < n; ++i) {
    // The fixed 16 bytes must be inside the header before the name length at d[14] is read; the
    // test below then covers the name itself.
    if (pos + 16 > hl) {
      *why = "the field descriptors end before field " + std::to_string(i + 1);
      return kDamagedTable;
    }
    const char* d = p + pos;
    const uint32_t dlen = get_u16le(d);
    const uint32_t nlen = static_cast<unsigned char>(d[14]);
    Field f;
    if (nlen == 0 || nlen > kMaxName || dlen != 16 + nlen || pos + dlen > hl) {
      *why = "the descriptor of field " + std::to_string(i + 1) + " has a bad length";
      return kDamagedTable;
    }
    f.name.assign(d + 16, nlen);
    if (!valid_name(f.name) || !names.insert(f.name).second) {
      *why = "field " + std::to_string(i + 1) + " has the bad name \"" + f.name + "\"";
      return kDamagedTable;
    }
    f.type = d[2];
    f.flags = static_cast<uint8_t>(d[3]);
    f.offset = get_u32le(d + 4);
    f.length = get_u32le(d + 8);
    f.decimals = static_cast<uint8_t>(d[12]);
    std::string wrong;
    if (!check_width(f.type, f.length, f.decimals, &wrong)) {
      *why = "field " + f.name + " " + wrong;
      // A known type with a wrong width is damage; a type letter this code does not know is
      // reported as an unsupported format instead.
      return f.type == 'C' || fixed_width(f.type) || f.type == 'N' || f.type == 'F' || f.type == 'V'
                 ? kDamagedTable
                 : kUnsupportedVersion;
    }
    if ((f.flags & 0x08) && f.type != 'I') {
      *why = "field " + f.name + " is auto-increment but not an integer";
      return kDamagedTable;
    }
    // Fields lie back to back in descriptor order, without gaps or overlaps: a C field of 10 at
    // offset 1 puts the next one at 11. The sum cannot overflow, with at most 255 fields of at
    // most 65535 bytes.
    if (f.offset != off) {
      *why = "field " + f.name + " lies at " + std::to_string(f.offset) + " instead of " +
             std::to_string(off);
      return kDamagedTable;
    }
    off += f.length;
    f.type_code = field_type_code(f.type == 'W' ? 'W' : f.type, true);
    h.fields.push_back(std::move(f));
    pos += dlen;
  }
  if (pos != hl) {
    *why = "the field descriptors do not fill the header";
    return kDamagedTable;
  }
  if (bm_off != off || bm_len != bitmap_bytes(h.fields) || off + bm_len != rl) {
    *why = "the null bitmap (" + std::to_string(bm_len) + " bytes at " + std::to_string(bm_off) +
           ") does not close the record of " + std::to_string(rl) + " bytes";
    return kDamagedTable;
  }
  assign_bits(&h, bm_off, bm_len);
  // The slots can be decoded only now, because a slot is accepted only if it holds as many
  // counters as the table has auto-increment fields.
  const size_t k = autoinc_count(h);
  if (k > kMaxAutoinc) {
    *why = "more auto-increment fields than the commit slot holds";
    return kDamagedTable;
  }
  Slot s;
  if (!current_slot(b.substr(kSlotOffset[0], 2 * kSlotSize), k, &s)) {
    *why = kSlotsDamaged;
    return kDamagedTable;
  }
  // The slot stores 64 bits but the header keeps 32, so a larger count is refused rather than cut
  // down.
  if (s.count > 0xFFFFFFFFull) {
    *why = "the record count " + std::to_string(s.count) + " is beyond what a table holds";
    return kDamagedTable;
  }
  h.commit_seq = s.seq;
  h.record_count = static_cast<uint32_t>(s.count);
  // Kept as years since 1900, so 2024 becomes 124; serialize_header adds the 1900 back.
  h.year = static_cast<uint8_t>(s.year >= 1900 ? s.year - 1900 : 0);
  h.month = s.month;
  h.day = s.day;
  h.autoinc_next = s.autoinc;
  h.memo = h.has_memo_fields() ? MemoKind::Xdm : MemoKind::None;
  if (((flags & kFlagMemo) != 0) != h.has_memo_fields()) {
    *why = "the memo flag of the header disagrees with its fields";
    return kDamagedTable;
  }
  *out = std::move(h);
  return kOk;
}

int32_t build_header(const std::vector<FieldSpec>& defs, uint8_t code_page, DbfHeader* out,
                     std::string* why) {
  if (defs.empty() || defs.size() > 255) {
    *why = "a table needs 1 to 255 fields";
    return kBadFieldList;
  }
  DbfHeader h;
  h.xdt = true;
  h.extended = true;
  h.version = 0;
  h.code_page = code_page;
  // serialize_header writes a new table's slots with sequences 1 and 2, so 2 is the current one
  // and the next commit gets 3.
  h.commit_seq = 2;
  std::set<std::string> names;
  uint32_t off = 1;
  for (const FieldSpec& s : defs) {
    Field f;
    // Upper-casing comes before the duplicate test, so "City" and "CITY" in one list count as the
    // same name.
    for (char c : s.name) f.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!valid_name(f.name)) {
      *why = "\"" + s.name + "\" is not a field name (a letter, then letters, digits or _, at most " +
             std::to_string(kMaxName) + ")";
      return kBadFieldList;
    }
    if (!names.insert(f.name).second) {
      *why = "the field name " + f.name + " appears twice";
      return kBadFieldList;
    }
    f.type = s.type == '+' ? 'I' : s.type;
    // For a type of fixed width the length asked for is ignored, not refused.
    f.length = fixed_width(f.type) ? fixed_width(f.type) : s.length;
    f.decimals = static_cast<uint8_t>(f.type == 'Y' ? 4 : s.decimals);
    if (f.type == 'C' || f.type == 'V' || (fixed_width(f.type) && f.type != 'B' && f.type != 'Y'))
      f.decimals = 0;
    std::string wrong;
    if (!check_width(f.type, f.length, s.type == 'C' || s.type == 'V' ? 0 : f.decimals, &wrong)) {
      *why = "field " + f.name + " " + wrong;
      return kBadFieldList;
    }
    f.flags = 0x02;  // every field has its null flag
    if (binary_type(f.type)) f.flags |= 0x04;
    // Counters are added in field order, so the k-th entry of autoinc_next belongs to the k-th
    // field with flag 0x08. The first value given out is 1.
    if (s.type == '+') {
      f.flags |= 0x08;
      h.autoinc_next.push_back(1);
    }
    f.type_code = field_type_code(f.type, true);
    f.offset = off;
    off += f.length;
    h.fields.push_back(std::move(f));
  }
  if (h.autoinc_next.size() > kMaxAutoinc) {
    *why = "a table holds at most " + std::to_string(kMaxAutoinc) + " auto-increment fields";
    return kBadFieldList;
  }
  const uint32_t bm = bitmap_bytes(h.fields);
  if (off + bm > 65535) {
    *why = "the record would be longer than 65535 bytes";
    return kBadFieldList;
  }
  h.record_length = static_cast<uint16_t>(off + bm);
  const size_t dl = descriptors(h).size();
  if (kDescriptorStart + dl > 65535) {
    *why = "the field descriptors would not fit the header";
    return kBadFieldList;
  }
  h.header_length = static_cast<uint16_t>(kDescriptorStart + dl);
  // Comes after both bitmap_bytes and the record length, which must see only the real fields.
  assign_bits(&h, off, bm);
  h.memo = h.has_memo_fields() ? MemoKind::Xdm : MemoKind::None;
  uint16_t y;
  today(&y, &h.month, &h.day);
  h.year = static_cast<uint8_t>(y - 1900);
  *out = std::move(h);
  return kOk;
}

// Needs a header that has been through assign_bits, because the bitmap's place is taken from the
// hidden field at null_flags_field.
std::string fixed_header(const DbfHeader& h) {
  const std::string d = descriptors(h);
  std::string b(kFixedSize, '\0');
  char* p = b.data();
  std::memcpy(p, kMagic, 4);
  put_u16le(p + 4, kVersion);
  uint16_t flags = 0;
  if (h.has_memo_fields()) flags |= kFlagMemo;
  put_u16le(p + 6, flags);
  put_u32le(p + 8, h.header_length);
  put_u32le(p + 12, h.record_length);
  uint16_t n = 0;
  for (const Field& f : h.fields) n += f.hidden ? 0 : 1;
  put_u16le(p + 16, n);
  p[18] = static_cast<char>(h.code_page);
  const Field& nf = h.fields[static_cast<size_t>(h.null_flags_field)];
  put_u32le(p + 20, nf.offset);
  put_u32le(p + 24, nf.length);
  put_u32le(p + 28, static_cast<uint32_t>(d.size()));
  put_u32le(p + 32, crc32(d.data(), d.size()));
  // Written last, since it covers all the fields above, among them the checksum of the descriptors
  // at byte 32.
  put_u32le(p + 60, crc32(p, 60));
  return b;
}

std::string serialize_header(const DbfHeader& h) {
  std::string b = fixed_header(h);
  // Sequence 2 comes first because slot_offset sends even sequences to byte 64 and odd ones to
  // byte 320. After both slots b is 576 bytes long, which is where the descriptors have to begin.
  for (uint64_t seq : {uint64_t(2), uint64_t(1)}) {
    Slot s = slot_of(h, seq, h.record_count);
    // slot_of stamps today's date; the header's own date replaces it, so that the bytes agree with
    // h.
    s.year = static_cast<uint16_t>(h.year + 1900);
    s.month = h.month;
    s.day = h.day;
    b += encode_slot(s);
  }
  b += descriptors(h);
  return b;
}

Slot slot_of(const DbfHeader& h, uint64_t seq, uint32_t count) {
  Slot s;
  s.seq = seq;
  s.count = count;
  today(&s.year, &s.month, &s.day);
  s.autoinc = h.autoinc_next;
  return s;
}

std::string encode_slot(const Slot& s) {
  std::string b(kSlotSize, '\0');
  char* p = b.data();
  put_u64le(p, s.seq);
  put_u64le(p + 8, s.count);
  put_u16le(p + 16, s.year);
  p[18] = static_cast<char>(s.month);
  p[19] = static_cast<char>(s.day);
  put_u16le(p + 20, static_cast<uint16_t>(s.autoinc.size()));
  // 27 counters of 8 bytes from byte 32 end at 248, short of the checksum at 252. The bytes not
  // filled stay zero and are covered by the sum.
  for (size_t i = 0; i < s.autoinc.size() && i < kMaxAutoinc; ++i)
    put_u64le(p + 32 + 8 * i, static_cast<uint64_t>(s.autoinc[i]));
  put_u32le(p + 252, crc32(p, 252));
  return b;
}

bool decode_slot(std::string_view b, size_t autoinc_fields, Slot* out) {
  if (b.size() < kSlotSize) return false;
  const char* p = b.data();
  if (crc32(p, 252) != get_u32le(p + 252)) return false;
  Slot s;
  s.seq = get_u64le(p);
  // Sequence 0 marks a slot as unused even when its checksum holds; numbering starts at 1.
  if (s.seq == 0) return false;
  s.count = get_u64le(p + 8);
  s.year = get_u16le(p + 16);
  s.month = static_cast<uint8_t>(p[18]);
  s.day = static_cast<uint8_t>(p[19]);
  // A mismatch rejects the slot whole, so the counters always pair up with the fields. The bound
  // on the loop below comes from the caller: parse_header refuses more than kMaxAutoinc fields
  // before it gets here.
  if (get_u16le(p + 20) != autoinc_fields) return false;
  for (size_t i = 0; i < autoinc_fields; ++i)
    s.autoinc.push_back(static_cast<int64_t>(get_u64le(p + 32 + 8 * i)));
  *out = std::move(s);
  return true;
}

bool current_slot(std::string_view both, size_t autoinc_fields, Slot* out) {
  Slot a, b;
  const bool ha = decode_slot(both.substr(0, kSlotSize), autoinc_fields, &a);
  // The size is tested first because substr throws when it starts past the end, as it would after
  // a short read.
  const bool hb = both.size() >= 2 * kSlotSize &&
                  decode_slot(both.substr(kSlotSize, kSlotSize), autoinc_fields, &b);
  // One whole slot is enough. With sequences 8 and 7 both whole, 8 wins; if the write of 8 was cut
  // short, its checksum fails and 7 is taken, the state before that commit.
  if (!ha && !hb) return false;
  *out = !hb || (ha && a.seq > b.seq) ? std::move(a) : std::move(b);
  return true;
}

std::string memo_header(uint32_t block_size, uint32_t next_free) {
  std::string b(kMemoHeader, '\0');
  char* p = b.data();
  std::memcpy(p, kMemoMagic, 4);
  put_u16le(p + 4, kVersion);
  put_u32le(p + 8, block_size);
  // Covers only the first 12 bytes. The next-free block at byte 16 lies outside the sum, so it can
  // change without the checksum being written again.
  put_u32le(p + 12, crc32(p, 12));
  put_u32le(p + kMemoNextFree, next_free);
  return b;
}

int32_t parse_memo_header(std::string_view b, uint32_t* block_size, std::string* why) {
  if (b.size() < 20) {
    *why = "is too short for its header";
    return kDamagedMemo;
  }
  const char* p = b.data();
  if (std::memcmp(p, kMemoMagic, 4) != 0) {
    *why = "does not begin with the XDM signature";
    return kDamagedMemo;
  }
  // As in the table header, the checksum is tested before the version, so damage is not taken for
  // another format version.
  if (crc32(p, 12) != get_u32le(p + 12)) {
    *why = "has a header that fails its checksum";
    return kDamagedMemo;
  }
  if (get_u16le(p + 4) != kVersion) {
    *why = "is of XDM format version " + std::to_string(get_u16le(p + 4)) + ", not supported";
    return kUnsupportedVersion;
  }
  uint32_t bs = get_u32le(p + 8);
  if (bs == 0 || bs > 65536) {
    *why = "has the impossible block size " + std::to_string(bs);
    return kDamagedMemo;
  }
  *block_size = bs;
  return kOk;
}

// With kSlotReadTries at 100 a reader pauses at most 99 times, which comes to about 20 ms of
// waiting before it reports damage.
void pause_before_reread() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// A file that cannot be read, or is shorter than the four signature bytes, gets the presence byte
// of the DBF family.
uint64_t presence_offset_of(int fd) {
  char b[4];
  if (pread_full(fd, b, 4, 0) == 4 && is_xdt(std::string_view(b, 4)))
    return LockScheme::kXdtPresenceByte;
  return LockScheme::kPresenceByte;
}

}  // namespace kwz::engine::xdt
