#pragma once
// Text is UTF-8 everywhere inside; Windows interfaces take UTF-16. These are
// the only conversions between the two, and the only way a UTF-8 string
// becomes a path (a plain std::string would go through the C locale on
// Windows and lose every letter outside ASCII).
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

#ifdef _WIN32
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif

}  // namespace base
