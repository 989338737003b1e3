/*
 * Normalises and range-checks profile and server records, and turns user-given relative names into
 * paths below a folder. The record checks trim and lower-case fields in place, then test each rule
 * in turn and return the first one that fails. safeChild first refuses a name by its characters,
 * then cleans it lexically with cleanRelative. Finally it compares absolute forms from
 * absoluteClean, so the result must lie strictly below the folder.
 */
#include "store/validate.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace store {

using base::fail;
namespace fs = std::filesystem;
namespace text = base::text;

namespace {

bool oneOf(const std::string& v, std::initializer_list<const char*> allowed) {
  // The match is exact and case-sensitive, so callers lower-case the value first.
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // Both ends are inclusive, so 1024 and 65536 both pass for RAM.
  return v >= lo && v <= hi;
}

// Lexical cleaning with "/" as the separator: repeated separators collapse,
// "." goes, ".." removes the element before it; a leading ".." stays.
std::string cleanRelative(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The "<=" lets the text after the last slash count as a segment. For example, "a//./b/../c"
  // keeps a, skips the empty segment and ".", pushes b, pops it for "..", and keeps c, giving
  // "a/c". "a/../.." gives "..", and "" gives ".".
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view seg = name.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else
        parts.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out.empty() ? "." : out;
}

std::string absoluteClean(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // When no absolute form can be had, the path is compared as given.
  if (ec) abs = p;
  // Forward slashes on every system, so "C:\\data" compares like "/data".
  std::string s = abs.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/' && !s.ends_with(":/")) s.pop_back();
  return s;
}

}  // namespace

base::Result<Profile> safeProfile(Profile p) {
  p.name = text::trimSpace(p.name);
  // Lengths are counted in bytes, so 80 multi-byte characters are too long.
  if (p.name.empty() || p.name.size() > 80) return fail("Profile name must be 1–80 characters");
  p.loader = text::toLowerAscii(text::trimSpace(p.loader));
  if (!oneOf(p.loader, {"vanilla", "fabric", "quilt", "forge", "neoforge"}))
    return fail("Unknown mod loader");
  p.minecraft = text::trimSpace(p.minecraft);
  if (p.minecraft.size() < 2 || p.minecraft.size() > 35 ||
      p.minecraft.find_first_of(std::string_view(" /\\:\t\r\n")) != std::string::npos)
    return fail("Invalid Minecraft version");
  if (!inRange(p.ram, 1024, 65536)) return fail("RAM must be 1024–65536 MB");
  if (!inRange(p.fov, 30, 110)) return fail("FOV must be 30–110");
  if (!inRange(p.sensitivity, 0, 100)) return fail("Sensitivity must be 0–100");
  return p;
}

base::Result<GameServer> safeServer(GameServer s) {
  s.name = text::trimSpace(s.name);
  if (s.name.empty() || s.name.size() > 80) return fail("Invalid server name");
  s.kind = text::toLowerAscii(s.kind);
  if (!oneOf(s.kind, {"vanilla", "paper", "custom", "fabric", "purpur"}))
    return fail("Unknown server kind");
  if (!inRange(s.port, 1024, 65535)) return fail("Port must be between 1024 and 65535");
  if (!inRange(s.ram, 1024, 65536)) return fail("RAM must be 1024–65536 MB");
  if (!inRange(s.backupHours, 0, 168)) return fail("Backup interval must be 0–168 hours");
  if (!inRange(s.keepBackups, 0, 1000)) return fail("Backups to keep must be 0–1000");
  return s;
}

base::Result<fs::path> safeChild(const fs::path& folder, std::string_view name) {
  auto unsafe = [] { return fail("unsafe path"); };
  if (name.empty()) return unsafe();
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos)
    return unsafe();  // drive letters, streams and Windows separators included
  // Without this check, cleanRelative would drop the leading "/" and the name would pass as
  // relative.
  if (name.front() == '/') return unsafe();
  std::string clean = cleanRelative(name);
  // "a/.." cleans to "." and so names the folder itself, while ".." and "../x" point above it.
  if (clean == "." || clean == ".." || clean.starts_with("../")) return unsafe();
  fs::path candidate = folder / base::pathFromUtf8(clean);
  std::string absFolder = absoluteClean(folder);
  std::string absCandidate = absoluteClean(candidate);
  if (absCandidate == absFolder) return unsafe();
  // The trailing slash keeps "/data/mods2/x" from passing as inside "/data/mods"; a root folder
  // such as "/" already ends in one.
  std::string prefix = absFolder.ends_with('/') ? absFolder : absFolder + "/";
  if (!absCandidate.starts_with(prefix)) return unsafe();
  // The joined path is returned, not its absolute form.
  return candidate;
}

}  // namespace store
