#include <windows.h>

#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}
}  // namespace

void openBrowser(const std::string& address) {
  const std::string suffix = "\\Microsoft\\Edge\\Application\\msedge.exe";
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::string base = env(var);
    if (base.empty()) continue;
    std::filesystem::path edge = base + suffix;
    std::error_code ec;
    if (std::filesystem::exists(edge, ec)) {
      (void)startDetached({edge.string(), "--app=" + address, "--window-size=1360,880"});
      return;
    }
  }
  (void)startDetached({"cmd", "/c", "start", "", address});
}

base::Status openFolder(const std::filesystem::path& folder) {
  return startDetached({"explorer.exe", folder.string()});
}

void showWarning(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace platform
