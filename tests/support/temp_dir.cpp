/*
 * Each TempDir creates a uniquely named folder under the system temporary directory and removes it
 * with all its contents on destruction. Small helpers write, read and search files, and on POSIX a
 * ResourceLimit lowers a soft limit for its own lifetime.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/random.hpp"

namespace support {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, created only when it is free.
  for (;;) {
    path_ = fs::temp_directory_path() / ("tarvelo-test-" + base::randomHex(6));
    // create_directory gives false for a name already taken, so another name is drawn.
    if (fs::create_directory(path_)) return;
  }
#else
  std::string pattern = (fs::temp_directory_path() / "tarvelo-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX and creates the folder in one step, failing rather than reusing a
  // name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights come back first so folders a test made read-only can be emptied; errors are
  // swallowed so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeScript(const fs::path& file, const std::string& body) {
  writeText(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::vector<fs::path> filesNamedWith(const fs::path& root, std::string_view part) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path());
  return out;
}

#ifndef _WIN32
ResourceLimit::ResourceLimit(int resource, std::uint64_t value) : resource_(resource) {
  if (resource == RLIMIT_FSIZE) ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(resource, &limit);
  // Only the soft limit changes and the hard one stays, so a value above it makes setrlimit fail
  // and throw.
  previous_ = limit.rlim_cur;
  limit.rlim_cur = value;
  if (::setrlimit(resource, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

ResourceLimit::~ResourceLimit() {
  rlimit limit{};
  ::getrlimit(resource_, &limit);
  limit.rlim_cur = previous_;
  ::setrlimit(resource_, &limit);
}

#endif

}  // namespace support
