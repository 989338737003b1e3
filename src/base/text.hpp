#pragma once
#include <string>
#include <string_view>

namespace base::text {

// Removes leading and trailing white space, Unicode spaces included.
std::string trimSpace(std::string_view s);
std::string toLowerAscii(std::string_view s);
// Equal without regard to ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);
// The text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters (the "%q" of messages).
std::string quote(std::string_view s);
// A file name's extension from its last "." on, provided no "/" or "\\" follows
// that dot; empty otherwise.
std::string_view fileExtension(std::string_view name);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

}  // namespace base::text
