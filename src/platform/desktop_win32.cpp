/*
 * Windows desktop actions. The browser window prefers an installed Edge found under the Program
 * Files folders, else the shell's start command. Folders open in Explorer and warnings show as a
 * message box.
 */
#include <windows.h>

#include "base/unicode.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace platform {

using base::widen;

void openBrowser(const std::string& address) {
  const std::string suffix = "\\Microsoft\\Edge\\Application\\msedge.exe";
  // The 32-bit Program Files folder is tried first; an unset variable is skipped.
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::string root = env(var);
    if (root.empty()) continue;
    std::filesystem::path edge = base::pathFromUtf8(root + suffix);
    std::error_code ec;
    if (std::filesystem::exists(edge, ec)) {
      (void)startDetached({base::pathToUtf8(edge), "--app=" + address, "--window-size=1360,880"});
      return;
    }
  }
  (void)startDetached({"cmd", "/c", "start", "", address});
}

base::Status openFolder(const std::filesystem::path& folder) {
  return startDetached({"explorer.exe", base::pathToUtf8(folder)});
}

void showWarning(const std::string& title, const std::string& text) {
  // MessageBoxW blocks until the user closes it, which is what makes showWarning wait.
  MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace platform
