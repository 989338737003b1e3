/*
 * Converts UTF-8 strings to and from paths and, on Windows, UTF-16 strings.
 */
#include "base/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  // Copying the bytes into a u8string marks them as UTF-8 for the path constructor.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Takes two calls: the first, with no buffer, returns the length in UTF-16 units, and the second
  // fills a string of exactly that length.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Uses the same two-call pattern in reverse, measuring in UTF-8 bytes.
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#endif

}  // namespace base
