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

// The lines of a text, "\r\n" read as "\n", without the keys the launcher sets.
std::vector<std::string> playerLines(std::string text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < plain.size()) {
    auto end = plain.find('\n', start);
    if (end == std::string::npos) end = plain.size();
    std::string line = plain.substr(start, end - start);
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
  FUZZ_CHECK(playerLines(out) == playerLines(text));
  FUZZ_CHECK(out.find("\nfov:") != std::string::npos || out.starts_with("fov:"));
  // Applying again changes nothing.
  FUZZ_CHECK(play::applyProfileGameOptions(dir, profile).has_value());
  FUZZ_CHECK(readAll(dir / "options.txt") == out);
  scratch.checkContained();
  return 0;
}
