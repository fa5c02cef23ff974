/*
 * Reads, checks and writes DBF table headers, and turns a textual field list into the header of a
 * new table. For an existing table, dbf_header_length tells how many bytes to read and
 * parse_dbf_header turns those bytes into a DbfHeader. For a new one, parse_field_list yields
 * FieldSpecs, build_dbf_header validates them and lays out offsets and lengths, and
 * serialize_dbf_header produces the bytes. Nothing here opens a file or keeps state between calls.
 * Failures come back as a code, or a zero length, with the reason in *why.
 */
#include "engine/dbf_format.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <set>

#include "engine/codes.h"
#include "engine/engine.h"

namespace kwz::engine {

namespace {

// Every argument travels as unsigned long, so formats passed here may use only %lu or %lX style
// conversions. Text longer than 255 characters is cut, and arguments the format does not name are
// ignored.
std::string fmt(const char* f, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

bool known_version(uint8_t v) {
  switch (v) {
    case 0x03: case 0x05: case 0x07: case 0x30: case 0x31: case 0x32: case 0x43: case 0x63:
    case 0x7B: case 0x83: case 0x84: case 0x87: case 0x8B: case 0x8E: case 0xCB: case 0xF5:
    case 0xFB:
      return true;
    default:
      return false;
  }
}

// This is a first answer from the version byte alone. Both callers reset it to None when the table
// has no memo fields, and parse_dbf_header replaces None with Fpt when memo fields exist.
MemoKind memo_kind_of(uint8_t v) {
  switch (v) {
    case 0x30: case 0x31: case 0x32: case 0xF5: return MemoKind::Fpt;
    case 0x83: case 0x84: case 0x87: return MemoKind::DbtPlain;  // 0x84: some writers' 0x83
    case 0x8B: case 0x8C: case 0x7B: case 0xCB: case 0x8E: return MemoKind::DbtBlock;
    default: return MemoKind::None;
  }
}

}  // namespace

// Writes exactly three bytes with no terminating zero. A day in 2025 stores 125 as the year, and
// the month needs the + 1 because tm_mon counts from 0.
void put_today(char* ymd) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  ymd[0] = static_cast<char>(tm.tm_year);  // years since 1900
  ymd[1] = static_cast<char>(tm.tm_mon + 1);
  ymd[2] = static_cast<char>(tm.tm_mday);
}

bool DbfHeader::has_memo_fields() const {
  for (const Field& f : fields)
    if (f.is_memo()) return true;
  return false;
}

// Expects an upper-case letter, so callers raise it first. The same letter can answer differently
// by family: 'B' is a double in an extended table and unknown elsewhere, which in parse_dbf_header
// makes the table read-only.
int32_t field_type_code(char type, bool extended) {
  switch (type) {
    case 'L': return kFieldLogical;
    case 'N': return kFieldNumeric;
    case 'F': return kFieldFloat;
    case 'D': return kFieldDate;
    case 'C': return kFieldChar;
    case 'M': return kFieldMemo;
    case 'G': return kFieldGeneral;
    case 'P': return kFieldPicture;
    case 'V': case 'Q': return extended ? kFieldVarchar : kFieldUnknown;
    // The binary types belong to the extended family; elsewhere the letters are some other
    // tool's own types, whose bytes mean something we cannot know.
    case 'T': return extended ? kFieldDateTime : kFieldUnknown;
    case 'I': return extended ? kFieldInteger : kFieldUnknown;
    case 'Y': return extended ? kFieldCurrency : kFieldUnknown;
    case 'B': return extended ? kFieldDouble : kFieldUnknown;
    case 'W': return extended ? kFieldPicture : kFieldUnknown;
    case '0': return kFieldUnknown;
    default: return kFieldUnknown;
  }
}

// Zero can stand for failure because a valid header is at least 33 bytes: the 32-byte prefix and
// one more. Only the prefix is looked at here; the descriptors are checked later by
// parse_dbf_header.
uint32_t dbf_header_length(std::string_view b, uint64_t size, std::string* why) {
  if (size < 33 || b.size() < 32) {
    *why = fmt("the file is too short to be a table (%lu bytes)", static_cast<unsigned long>(size));
    return 0;
  }
  uint32_t hl = get_u16le(b.data() + 8);
  if (hl < 33 || hl > size) {
    *why = fmt("the header length %lu does not fit the file of %lu bytes", hl,
               static_cast<unsigned long>(size));
    return 0;
  }
  return hl;
}

// Works on a local header and moves it into *out only at the end, so a failed parse leaves *out as
// it was. The caller must pass at least the full header length in b, not just the prefix.
int32_t parse_dbf_header(std::string_view b, uint64_t size, DbfHeader* out, std::string* why) {
  DbfHeader h;
  if (b.size() < 32 || size < 33) {
    *why = fmt("the file is too short to be a table (%lu bytes)", static_cast<unsigned long>(size));
    return kDamagedTable;
  }
  const char* p = b.data();
  h.version = static_cast<uint8_t>(p[0]);
  // Tested before known_version so that these versions answer kUnsupportedVersion instead of being
  // called damaged.
  if (h.version == 0x02 || h.version == 0x04 || h.version == 0x8C || h.version == 0xE5) {
    *why = fmt("table version 0x%02lX is not supported", h.version);
    return kUnsupportedVersion;
  }
  if (!known_version(h.version)) {
    *why = fmt("unknown table version byte 0x%02lX (not a table, or damaged)", h.version);
    return kDamagedTable;
  }
  h.year = static_cast<uint8_t>(p[1]);
  h.month = static_cast<uint8_t>(p[2]);
  h.day = static_cast<uint8_t>(p[3]);
  h.record_count = get_u32le(p + 4);
  h.header_length = get_u16le(p + 8);
  h.record_length = get_u16le(p + 10);
  h.table_flags = static_cast<uint8_t>(p[28]);
  h.code_page = static_cast<uint8_t>(p[29]);
  // This flag steers the rest of the parse: what the binary type letters mean, whether descriptor
  // flags are read, and how wide a memo pointer must be.
  h.extended = h.version >= 0x30 && h.version <= 0x32;
  if (p[15] != 0) {
    *why = "the table is encrypted";
    return kEncrypted;
  }
  // The length must fit both the file and the bytes handed over. The descriptor loop below indexes
  // up to header_length and relies on this check alone to stay inside the buffer.
  if (h.header_length < 33 || h.header_length > size || h.header_length > b.size()) {
    *why = fmt("the header length %lu does not fit the file of %lu bytes", h.header_length,
               static_cast<unsigned long>(size));
    return kDamagedTable;
  }
  // The smallest record is the deletion flag and one byte of data.
  if (h.record_length < 2) {
    *why = fmt("the record length %lu is impossible", h.record_length);
    return kDamagedTable;
  }
  // Descriptors until the terminator (0x0D, also 0x0A) or until no whole one fits.
  uint32_t pos = 32;
  bool terminated = false;
  while (pos < h.header_length) {
    unsigned char c = static_cast<unsigned char>(p[pos]);
    // A 0x0A ends the list only where no whole descriptor could follow. With a header length of
    // 97, a 0x0A at 96 is a terminator because 96 + 32 is past the end, but at 64 it is read as
    // the start of a descriptor.
    if (c == 0x0D || (c == 0x0A && pos + 32 > h.header_length)) {
      terminated = true;
      break;
    }
    if (pos + 32 > h.header_length) break;
    if (h.fields.size() >= 2046) {
      *why = "too many field descriptors";
      return kDamagedTable;
    }
    const char* d = p + pos;
    Field f;
    // The name area is 11 bytes and may be full without a zero, so the scan is bounded by 11 to
    // keep it off the type byte at d[11].
    size_t n = 0;
    while (n < 11 && d[n] != '\0') ++n;
    f.name.assign(d, n);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which
    // bytes above 0x7F become where char is signed.
    for (char& ch : f.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(d[11])));
    f.length = static_cast<unsigned char>(d[16]);
    f.decimals = static_cast<unsigned char>(d[17]);
    if (h.extended) f.flags = static_cast<unsigned char>(d[18]);
    f.type_code = field_type_code(f.type, h.extended);
    f.hidden = h.extended && (f.flags & 0x01) != 0;
    if (f.type == '0') f.hidden = true;
    // Must follow the hidden assignments. A '0' column also gets the unknown type code, but being
    // hidden it does not make the table read-only.
    if (f.type_code == kFieldUnknown && !f.hidden) h.writable = false;
    h.fields.push_back(std::move(f));
    pos += 32;
  }
  // Without a terminator the descriptors must fill the header (the last byte may be anything):
  // more bytes left over mean the header length and the descriptors disagree.
  if (!terminated && pos + 1 < h.header_length) {
    *why = fmt("the field descriptors have no terminator before the header length %lu",
               h.header_length);
    return kDamagedTable;
  }
  if (h.fields.empty()) {
    *why = "the table has no field descriptors";
    return kDamagedTable;
  }
  // Hidden system columns do not count towards the limit of 255.
  size_t user_fields = 0;
  for (const Field& f : h.fields) user_fields += f.hidden ? 0 : 1;
  if (user_fields > 255) {
    *why = fmt("the table has %lu fields, more than the 255 a table can hold", user_fields);
    return kDamagedTable;
  }
  // Widths: long character fields keep their high byte in the decimals byte; take that reading
  // only when it is what makes the record length add up.
  uint64_t plain = 1, wide = 1;
  for (const Field& f : h.fields) {
    plain += f.length;
    wide += (f.type == 'C') ? f.length + 256u * f.decimals : f.length;
  }
  // Example: a C field with length byte 44 and decimals byte 1 gives plain 45 and wide 301, the
  // deletion flag included. A record length of 301 selects the wide reading and the field becomes
  // 300 bytes; a record length of 45 leaves it at 44.
  bool use_wide = wide != plain && wide == h.record_length;
  uint32_t off = 1;
  for (Field& f : h.fields) {
    if (use_wide && f.type == 'C') {
      f.length += 256u * f.decimals;
      f.decimals = 0;
    }
    if (f.type == 'C') f.decimals = 0;
    // Offsets are summed from the widths in descriptor order, starting after the deletion flag.
    // The offset stored in an extended descriptor is not consulted.
    f.offset = off;
    off += f.length;
    if (f.length == 0) {
      *why = "field " + f.name + " has length 0";
      return kDamagedTable;
    }
    // Sets *why and yields the code in one expression, so each check below can leave the function
    // with a single return.
    auto bad = [&](const char* what) {
      *why = "field " + f.name + " " + what;
      return kDamagedTable;
    };
    switch (f.type) {
      case 'D': if (f.length != 8) return bad("is a date of a length other than 8"); break;
      case 'L': if (f.length != 1) return bad("is a logical of a length other than 1"); break;
      // A memo pointer is 4 binary bytes in the extended family and 10 digits elsewhere:
      // read the other way it would point at the wrong block.
      case 'M': case 'G': case 'P': case 'W':
        if (h.extended && f.length != 4) return bad("is a memo of a length other than 4");
        if (!h.extended && f.type != 'W' && f.length != 10)
          return bad("is a memo of a length other than 10");
        break;
      case 'N': case 'F':
        // Looser than build_dbf_header, so that existing tables still open: width 5 with 4
        // decimals passes here, though a new table would need width 6.
        if (f.decimals >= f.length && f.decimals > 0) return bad("has more decimals than its width");
        break;
      case 'I':
        if (h.extended && f.length != 4) return bad("is an integer of a length other than 4");
        break;
      case 'T': case 'Y': case 'B':
        if (h.extended && f.length != 8) return bad("has a length other than 8");
        break;
      default: break;
    }
  }
  // Here off is the end of the last field, deletion flag included. Fields reaching past the record
  // would be read from the next one, so this is an error, while spare bytes only give a warning.
  if (off > h.record_length) {
    *why = fmt("the fields need %lu bytes but a record has %lu", off, h.record_length);
    return kDamagedTable;
  }
  // Records are positioned by the stored length; the bytes no field covers are only reported.
  if (off < h.record_length)
    h.warning = fmt("the header gives records of %lu bytes but the fields need %lu",
                    h.record_length, off);
  // Appended rather than assigned, so a record length warning set just above is kept.
  if (p[14] != 0) {
    if (!h.warning.empty()) h.warning += "; ";
    h.warning += "the table is marked as inside a transaction (its last changes may be incomplete)";
  }
  // Null flags: one bit per nullable field, after a variable-length bit for V/Q fields, in
  // field order from the least significant bit of the column's first byte.
  for (size_t i = 0; i < h.fields.size(); ++i)
    if (h.fields[i].type == '0') h.null_flags_field = static_cast<int>(i);
  if (h.extended && h.null_flags_field >= 0) {
    int bit = 0;
    // The column's width caps the bits: one byte holds 8. A field whose bit would fall beyond that
    // keeps -1.
    const int limit = static_cast<int>(h.fields[static_cast<size_t>(h.null_flags_field)].length) * 8;
    for (Field& f : h.fields) {
      if (f.hidden) continue;
      // The two tests must stay in this order, since a field that is both varying and nullable
      // takes its length bit first. For a nullable V, a plain N and a nullable C, V gets var_bit 0
      // and null_bit 1, N takes none, and C gets null_bit 2.
      if ((f.type == 'V' || f.type == 'Q') && bit < limit) f.var_bit = static_cast<int16_t>(bit++);
      if ((f.flags & 0x02) && bit < limit) f.null_bit = static_cast<int16_t>(bit++);
    }
  }
  // Which memo file: by version, and by the memo fields of a table whose version names none.
  h.memo = memo_kind_of(h.version);
  // A version byte that promises a memo file is overruled when no field could point into one.
  if (!h.has_memo_fields()) h.memo = MemoKind::None;
  else if (h.memo == MemoKind::None) h.memo = MemoKind::Fpt;  // probed again at open
  if (h.memo != MemoKind::None && h.version == 0x30 && !(h.table_flags & 0x02)) {
    // Memo fields without the memo flag: still look for the file.
  }
  *out = std::move(h);
  return kOk;
}

// Checks only the shape of the list: separators, type letters and numbers. Name rules, duplicates
// and width limits are left to build_dbf_header. *out is cleared first and may hold the fields
// read so far when the call fails.
int32_t parse_field_list(std::string_view text, std::vector<FieldSpec>* out, std::string* why) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t semi = text.find(';', i);
    std::string_view item = text.substr(i, semi == std::string_view::npos ? text.npos : semi - i);
    i = semi == std::string_view::npos ? text.size() : semi + 1;
    // trim
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    // Empty items are skipped, so a trailing or doubled semicolon adds no field.
    if (item.empty()) continue;
    std::vector<std::string> parts;
    size_t j = 0;
    // Runs at least once and keeps empty parts, so positions stay fixed: 0 name, 1 type, 2 length,
    // 3 decimals. "AMOUNT,N,12,2" gives four parts.
    while (true) {
      size_t c = item.find(',', j);
      std::string part(item.substr(j, c == std::string_view::npos ? item.npos : c - j));
      while (!part.empty() && part.front() == ' ') part.erase(part.begin());
      while (!part.empty() && part.back() == ' ') part.pop_back();
      parts.push_back(part);
      if (c == std::string_view::npos) break;
      j = c + 1;
    }
    if (parts.size() < 2 || parts[0].empty() || parts[1].size() != 1) {
      *why = "cannot read the field description \"" + std::string(item) + "\"";
      return kBadFieldList;
    }
    FieldSpec s;
    s.name = parts[0];
    s.type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    // Fails on a missing or empty part, on trailing characters as in "12x", and outside 0 to
    // 65535; *v is then unchanged. Callers test parts.size() first where decimals are optional, so
    // "A,N,5" is accepted but "A,N,5," is refused.
    auto num = [&](size_t k, uint32_t* v) {
      if (parts.size() <= k || parts[k].empty()) return false;
      char* end = nullptr;
      long n = std::strtol(parts[k].c_str(), &end, 10);
      if (*end != '\0' || n < 0 || n > 65535) return false;
      *v = static_cast<uint32_t>(n);
      return true;
    };
    switch (s.type) {
      case 'D': s.length = 8; break;
      case 'L': s.length = 1; break;
      // The width of 10 is provisional: build_dbf_header sets 4 instead for an extended table.
      case 'M': s.length = 10; break;
      // Binary types have one width; a double's decimals shape only how it is shown.
      case 'I': s.length = 4; break;
      case 'T': s.length = 8; break;
      case 'Y': s.length = 8; s.decimals = 4; break;
      case 'B':
        // The length part is ignored but still holds its place, so decimals are read from the
        // fourth part, as in "X,B,8,2".
        s.length = 8;
        if (parts.size() > 3 && !num(3, &s.decimals)) {
          *why = "field " + s.name + " has a bad decimals count";
          return kBadFieldList;
        }
        break;
      // The engine's own tables' types: auto-increment integer, binary memo, varying text.
      case '+': case 'W': s.length = 4; break;
      case 'C': case 'N': case 'F': case 'V':
        if (!num(2, &s.length)) {
          *why = "field " + s.name + " needs a length";
          return kBadFieldList;
        }
        if (parts.size() > 3 && !num(3, &s.decimals)) {
          *why = "field " + s.name + " has a bad decimals count";
          return kBadFieldList;
        }
        break;
      default:
        *why = "field " + s.name + " has the unknown type " + parts[1];
        return kBadFieldList;
    }
    out->push_back(std::move(s));
  }
  // Reached with nothing stored when the text is empty or holds only blanks and semicolons.
  if (out->empty()) {
    *why = "the field list is empty";
    return kBadFieldList;
  }
  return kOk;
}

bool needs_extended(const std::vector<FieldSpec>& defs) {
  for (const FieldSpec& s : defs)
    if (s.type == 'I' || s.type == 'Y' || s.type == 'B' || s.type == 'T') return true;
  return false;
}

// Fills *out only on success. Offsets are summed the same way as in parse_dbf_header, so a header
// built here gets the same layout when it is read back.
int32_t build_dbf_header(const std::vector<FieldSpec>& defs, uint8_t version, uint8_t code_page,
                         DbfHeader* out, std::string* why) {
  DbfHeader h;
  h.version = version;
  h.extended = version >= 0x30 && version <= 0x32;
  h.code_page = code_page;
  char ymd[3];
  put_today(ymd);
  h.year = static_cast<uint8_t>(ymd[0]);
  h.month = static_cast<uint8_t>(ymd[1]);
  h.day = static_cast<uint8_t>(ymd[2]);
  if (defs.empty() || defs.size() > 255) {
    *why = "a table needs 1 to 255 fields";
    return kBadFieldList;
  }
  std::set<std::string> names;
  uint32_t off = 1;
  for (const FieldSpec& s : defs) {
    Field f;
    std::string name;
    // Upper-casing comes before the duplicate test, so "Born" and "BORN" count as the same name.
    for (char c : s.name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.size() > 10) {
      *why = "the field name " + name + " is longer than the 10 characters a DBF table holds";
      return kBadFieldList;
    }
    bool ok = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
    for (char c : name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) ok = false;
    if (!ok) {
      *why = "\"" + s.name + "\" is not a field name";
      return kBadFieldList;
    }
    if (!names.insert(name).second) {
      *why = "the field name " + name + " appears twice";
      return kBadFieldList;
    }
    f.name = name;
    f.type = s.type;
    f.length = s.length;
    // The cast keeps only the low byte. The range checks below therefore look at s.decimals, where
    // 258 is still 258 and not 2.
    f.decimals = static_cast<uint8_t>(s.decimals);
    switch (s.type) {
      case 'C':
        if (s.length < 1 || s.length > 65535) {
          *why = "character field " + name + " must be 1 to 65535 wide";
          return kBadFieldList;
        }
        f.decimals = 0;
        break;
      case 'N': case 'F':
        // Decimals need room for the point and one digit before it. Width 12 with 2 decimals
        // passes, while width 3 with 2 decimals fails because 2 + 2 is more than 3.
        if (s.length < 1 || s.length > 20 || s.decimals > 15 ||
            (s.decimals > 0 && s.decimals + 2 > s.length)) {
          *why = "numeric field " + name + " has an impossible width or decimals";
          return kBadFieldList;
        }
        break;
      case 'D': f.length = 8; f.decimals = 0; break;
      case 'L': f.length = 1; f.decimals = 0; break;
      // The extended family points into the memo file with four binary bytes.
      case 'M': f.length = h.extended ? 4 : 10; f.decimals = 0; break;
      case 'I': case 'Y': case 'B': case 'T':
        if (!h.extended) {
          *why = "field " + name + " of type " + std::string(1, s.type) +
                 " needs a table of the extended family";
          return kBadFieldList;
        }
        if (s.type == 'B' && s.decimals > 15) {
          *why = "double field " + name + " has more than 15 decimals";
          return kBadFieldList;
        }
        f.length = s.type == 'I' ? 4 : 8;
        f.decimals = s.type == 'Y' ? 4 : s.type == 'B' ? static_cast<uint8_t>(s.decimals) : 0;
        f.flags = 0x04;  // binary: no code-page translation, as other writers mark them
        break;
      default:
        *why = "field " + name + " has an unknown type";
        return kBadFieldList;
    }
    f.type_code = field_type_code(f.type, h.extended);
    f.offset = off;
    off += f.length;
    h.fields.push_back(std::move(f));
  }
  // The sum is kept in 32 bits and checked before it is narrowed for record_length. Even 255
  // fields of 65535 bytes cannot overflow it.
  if (off > 65535) {
    *why = "the record would be longer than 65535 bytes";
    return kBadFieldList;
  }
  h.record_length = static_cast<uint16_t>(off);
  // The extended family keeps 263 bytes after the terminator for the owning container's name
  // (all zero: a free table).
  h.header_length = static_cast<uint16_t>(32 + 32 * h.fields.size() + 1 + (h.extended ? 263 : 0));
  h.memo = memo_kind_of(version);
  if (!h.has_memo_fields()) h.memo = MemoKind::None;
  if (h.extended && h.memo != MemoKind::None) h.table_flags |= 0x02;
  *out = std::move(h);
  return kOk;
}

// Requires header_length to cover 32 bytes plus 32 for each field, since descriptors are written
// without a bounds check. Bytes not set here stay zero, among them the transaction and encryption
// marks at 14 and 15 that parse_dbf_header tests.
std::string serialize_dbf_header(const DbfHeader& h) {
  std::string b(h.header_length, '\0');
  char* p = b.data();
  p[0] = static_cast<char>(h.version);
  p[1] = static_cast<char>(h.year);
  p[2] = static_cast<char>(h.month);
  p[3] = static_cast<char>(h.day);
  put_u32le(p + 4, h.record_count);
  put_u16le(p + 8, h.header_length);
  put_u16le(p + 10, h.record_length);
  p[28] = static_cast<char>(h.table_flags);
  p[29] = static_cast<char>(h.code_page);
  size_t pos = 32;
  for (const Field& f : h.fields) {
    char* d = p + pos;
    // Stopping at 10 characters leaves the eleventh byte zero, which ends the name.
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = f.name[i];
    d[11] = f.type;
    if (h.extended) put_u32le(d + 12, f.offset);
    uint32_t len = f.length;
    // The reverse of the wide reading in parse_dbf_header: a width of 300 is stored as 44 in the
    // length byte and 1 in the decimals byte, and 44 + 256 gives 300 again.
    if (f.type == 'C' && len > 255) {
      d[16] = static_cast<char>(len & 0xFF);
      d[17] = static_cast<char>(len >> 8);
    } else {
      d[16] = static_cast<char>(len);
      d[17] = static_cast<char>(f.decimals);
    }
    if (h.extended) d[18] = static_cast<char>(f.flags);
    pos += 32;
  }
  // With two fields pos is 96, the last byte of a 97-byte header; an extended header has its zero
  // area after it. When the descriptors fill the header exactly there is no room, and no
  // terminator is written.
  if (pos < b.size()) p[pos] = 0x0D;
  return b;
}

}  // namespace kwz::engine
