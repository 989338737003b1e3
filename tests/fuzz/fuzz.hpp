#pragma once
// What every fuzz target shares: the entry point any engine calls, a check
// that stops the run loudly, a scratch folder for targets that write files,
// and a walk that finds anything written outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

namespace fs = std::filesystem;

// A broken invariant is a finding: abort, so every engine records the input.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first occurrence of `mark`: the part before and the
// part after; everything is the first part when the mark is absent.
inline std::pair<std::string_view, std::string_view> split(std::string_view in,
                                                           std::string_view mark) {
  auto at = in.find(mark);
  if (at == std::string_view::npos) return {in, {}};
  return {in.substr(0, at), in.substr(at + mark.size())};
}

// One folder for the life of the process: "<tmp>/tarvelo-fuzz-<pid>/", with
// a "sandbox" inside that a target may fill and a "fence" beside it that must
// stay empty. Removed at exit.
class Scratch {
 public:
  Scratch() {
    root_ = fs::temp_directory_path() / ("tarvelo-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "fence");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  // A fresh, empty sandbox for one input.
  fs::path sandbox() {
    auto dir = root_ / "sandbox";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
  }
  // Nothing may appear beside the sandbox, and nothing inside it may be a link
  // that leads out.
  void checkContained() const {
    FUZZ_CHECK(fs::is_empty(root_ / "fence"));
    for (const auto& e : fs::directory_iterator(root_)) {
      auto name = e.path().filename().string();
      FUZZ_CHECK(name == "fence" || name == "sandbox" || name == "state");
    }
    auto sandbox = fs::weakly_canonical(root_ / "sandbox");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      FUZZ_CHECK(!it->is_symlink());
      auto rel = fs::relative(fs::weakly_canonical(it->path()), sandbox).string();
      FUZZ_CHECK(!rel.empty() && rel.rfind("..", 0) != 0);
    }
  }

 private:
  fs::path root_;
};

}  // namespace fuzz
