/*
 * Rewrites the game's options file in a profile's game folder so that its field-of-view and
 * mouse-sensitivity keys carry the profile's values. The file is read, with a missing one counting
 * as empty, then split into lines. Each of the two keys is replaced where it is found or appended
 * when absent. After the folder is created, the whole text is written back atomically, and all
 * other lines keep their text and order with CRLF endings turned into LF.
 */
#include "play/game_options.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"

namespace play {

namespace {

// Turns CRLF into LF first, then drops one trailing newline so it yields no empty last line.
// Example: "a\r\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and empty text gives no lines.
std::vector<std::string> splitLines(std::string text) {
  text = base::text::replaceAll(std::move(text), "\r\n", "\n");
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  if (text.back() == '\n') text.pop_back();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

base::Status applyProfileGameOptions(const std::filesystem::path& gameDir,
                                     const store::Profile& profile) {
  // The ranges are checked before the file is read, so a bad profile leaves the file untouched.
  if (profile.fov < 30 || profile.fov > 110 || profile.sensitivity < 0 || profile.sensitivity > 100)
    return base::fail("Invalid profile FOV or sensitivity");
  auto file = gameDir / "options.txt";
  std::string text;
  if (auto read = base::readFile(file)) {
    text = std::move(*read);
  } else if (!read.error().isNotFound()) {
    return std::unexpected(base::Error::wrap("Cannot read game options: ", read.error()));
  }
  std::vector<std::string> lines = splitLines(std::move(text));

  // Worked numbers: fov 70 writes 0.0000, 110 writes 1.0000 and 30 writes -1.0000; sensitivity 50
  // writes 0.5000.
  const std::pair<std::string, std::string> values[] = {
      {"fov", fmt::format("{:.4f}", double(profile.fov - 70) / 40.0)},
      {"mouseSensitivity", fmt::format("{:.4f}", double(profile.sensitivity) / 100.0)},
  };
  bool seen[2] = {false, false};
  for (auto& line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key is everything before the first colon. A matching line is rewritten whole, and a key
    // that appears twice is rewritten both times.
    std::string_view key(line.data(), colon);
    for (int i = 0; i < 2; ++i)
      if (key == values[i].first) {
        line = values[i].first + ":" + values[i].second;
        seen[i] = true;
        break;
      }
  }
  // Keys not met in the file are appended at the end, fov before mouseSensitivity.
  for (int i = 0; i < 2; ++i)
    if (!seen[i]) lines.push_back(values[i].first + ":" + values[i].second);

  if (auto s = base::createFolders(gameDir); !s) return s;
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  // Every line, the last included, is written with a trailing LF.
  return base::writeFileAtomic(file, out, 0644, ".tarvelo-tmp");
}

}  // namespace play
