// Code page 866 <-> Unicode.  The screen and the program's texts are CP866 bytes; the terminal
// and the source files speak UTF-8.  Cyrillic system texts are written in the source as UTF-8
// and converted once with cp866() (keep the result in a static).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kwz::term {

// The Unicode character of a CP866 byte as text: bytes below 128 map to themselves.
char32_t cp866_to_unicode(uint8_t b) noexcept;

// The glyph a CP866 byte shows on screen: like cp866_to_unicode, but the control bytes
// 0-31 and 127 show their classic pictures (smileys, arrows, ...) and 0 a blank.
char32_t cp866_glyph(uint8_t b) noexcept;

// The CP866 byte of a Unicode character, or -1 when the code page has none.
int unicode_to_cp866(char32_t u) noexcept;

// UTF-8 text -> CP866 bytes; characters without a CP866 byte (and broken UTF-8) become '?'.
std::string utf8_to_cp866(std::string_view utf8);
// CP866 bytes -> UTF-8 text (control bytes stay control characters).
std::string cp866_to_utf8(std::string_view cp866);

// Short name for literals written in the source: cp866("Ждите") is the CP866 text.
inline std::string cp866(std::string_view utf8) { return utf8_to_cp866(utf8); }

// Appends the UTF-8 encoding of one character.
void append_utf8(std::string& out, char32_t u);
// Decodes one UTF-8 character at the start of s.  Returns its length (0 when s is empty or
// holds only the beginning of a character, -1 when the bytes are not valid UTF-8).
int decode_utf8(std::string_view s, char32_t& out) noexcept;

}  // namespace kwz::term
