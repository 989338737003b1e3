/*
 * Helpers over UTF-8 and ASCII text. decodeRune walks a string one sequence at a time and returns
 * -1 with length 1 for a bad byte. Because of that, trimSpace and quote always advance: trimSpace
 * keeps broken bytes as non-space, and quote escapes them. The ASCII helpers fold or compare only
 * A–Z and leave every other byte alone.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstdio>

namespace base::text {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the rune and its length, or
// -1 and 1 for an invalid byte.
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  // Lead bytes F0–F4 give length 4, E0 and above give 3, and C2–DF give 2. Continuation bytes and
  // C0/C1 give 0. Leads F5 and above also land on 3 and are rejected on the next line.
  std::size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (len == 0 || (c >= 0xf5) || i + len > s.size()) return {-1, 1};
  // Keeps the lead byte's payload bits; e.g. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::int32_t r = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(i + k) & 0x3f);
  }
  // Rejects overlong three- and four-byte forms, values past U+10FFFF and UTF-16 surrogates.
  if ((len == 3 && r < 0x800) || (len == 4 && (r < 0x10000 || r > 0x10ffff)) ||
      (r >= 0xd800 && r <= 0xdfff))
    return {-1, 1};
  return {r, len};
}

bool isSpaceRune(std::int32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f:
    case 0x205f: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

// Unicode characters that are not shown as themselves: controls, format
// characters, separators other than the ASCII space, private use.
bool isPrintableRune(std::int32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r <= 0xa0 || r == 0xad) return false;
  if ((r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) ||
      (r >= 0x205f && r <= 0x206f) || r == 0x1680 || r == 0x3000 || r == 0xfeff ||
      (r >= 0xfff9 && r <= 0xfffb) || (r >= 0xe000 && r <= 0xf8ff) || r >= 0xf0000 ||
      (r & 0xfffe) == 0xfffe)
    return false;
  return true;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  // first stays at s.size() until a non-space rune appears; e.g. "  a b " gives first 2 and last
  // 5, so the result is "a b".
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (!isSpaceRune(r)) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  return first == s.size() ? std::string() : std::string(s.substr(first, last - first));
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Compares byte by byte, folding only A–Z, so non-ASCII letters must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    // An invalid byte is written as its raw value, e.g. 0xff as \xff, and the loop moves on one
    // byte.
    if (r < 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (isPrintableRune(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: {
          char buf[16];
          if (r < 0x80) snprintf(buf, sizeof buf, "\\x%02x", unsigned(r));
          else if (r < 0x10000) snprintf(buf, sizeof buf, "\\u%04x", unsigned(r));
          else snprintf(buf, sizeof buf, "\\U%08x", unsigned(r));
          out += buf;
        }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without end, so the text comes back unchanged.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skipping past the inserted text stops a replacement that contains `from` from being matched
    // again: "aa" with a→aa gives "aaaa".
    pos += to.size();
  }
  return s;
}

std::string_view fileExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A separator after the dot puts it in a folder name, so "v1.2/readme" gives empty, while
  // "a.tar.gz" gives ".gz".
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

}  // namespace base::text
