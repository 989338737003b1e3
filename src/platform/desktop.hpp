#pragma once
// The desktop around us: a browser window for the console, the file manager,
// and a warning the user must see.
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace platform {

// Opens the console address in an app-style browser window ("--app=" and a
// window size) of the first browser found, else the default browser.
// Not waited for; failures are ignored.
void openBrowser(const std::string& address);

// Opens a folder in the file manager.
base::Status openFolder(const std::filesystem::path& folder);

// Shows a modal warning and returns when the user has closed it; where no
// dialog tool exists, it returns at once.
void showWarning(const std::string& title, const std::string& text);

}  // namespace platform
