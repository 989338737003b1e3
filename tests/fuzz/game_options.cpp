// The game's "options.txt" rewritten with a profile's field of view and mouse
// sensitivity: every other line stays as the player had it.
#include "play/game_options.hpp"

#include <fstream>

#include "fuzz.hpp"

namespace {

fuzz::Scratch scratch;

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file as the rewrite reads it: every "\r\n" turned into "\n".
std::string plain(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The lines of a text split at "\n", without the keys the launcher sets.
std::vector<std::string> playerLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.starts_with("fov:") && !line.starts_with("mouseSensitivity:")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dir = scratch.sandbox();
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(dir / "options.txt", std::ios::binary);
    out << text;
  }
  store::Profile profile;
  profile.fov = 30 + (size % 81);
  profile.sensitivity = size % 101;
  auto applied = play::applyProfileGameOptions(dir, profile);
  FUZZ_CHECK(applied.has_value());
  auto out = readAll(dir / "options.txt");
  // Every other line is kept as it was read; a line that ended in "\r"
  // before its "\r\n" keeps that "\r", now before a plain "\n".
  FUZZ_CHECK(playerLines(out) == playerLines(plain(text)));
  FUZZ_CHECK(out.find("\nfov:") != std::string::npos || out.starts_with("fov:"));
  // Applying again changes nothing but such "\r\n" pairs, turned into "\n"
  // as on every read.
  FUZZ_CHECK(play::applyProfileGameOptions(dir, profile).has_value());
  FUZZ_CHECK(readAll(dir / "options.txt") == plain(out));
  scratch.checkContained();
  return 0;
}
