/*
 * Reads environment values and finds per-user folders. On Windows it uses the wide environment and
 * the module path; on Linux it uses the XDG variables and /proc. Each function returns nothing or
 * an empty value when its source is missing.
 */
#include "platform/paths.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <system_error>

#include "base/unicode.hpp"

namespace platform {

std::string env(const char* name) {
#ifdef _WIN32
  // The C runtime's copies of the environment may have passed through the
  // ANSI code page; the process's own block is exact.
  std::wstring wname = base::widen(name);
  // With a null buffer the call returns the size needed, including the terminator; the second call
  // returns the length without it, and the resize drops the trailing null.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return base::narrow(value);
#else
  const char* v = std::getenv(name);
  return v ? v : "";
#endif
}

std::optional<fs::path> userDataFolder() {
#ifdef _WIN32
  std::string appData = env("AppData");
  if (appData.empty()) return std::nullopt;
  return base::pathFromUtf8(appData);
#else
  std::string xdg = env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, and the HOME fallback is used instead.
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg);
  std::string home = env("HOME");
  if (home.empty()) return std::nullopt;
  return fs::path(home) / ".local" / "share";
#endif
}

fs::path runtimeFolder() {
#ifndef _WIN32
  std::string dir = env("XDG_RUNTIME_DIR");
  if (!dir.empty()) return fs::path(dir);
#endif
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // If the temp folder cannot be found, /tmp is used.
  return ec ? fs::path("/tmp") : tmp;
}

std::optional<fs::path> executableFolder() {
  std::error_code ec;
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
  // A result equal to the buffer size means the path was cut short, so it is treated as unknown.
  if (n == 0 || n == std::size(buf)) return std::nullopt;
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
#endif
}

}  // namespace platform
