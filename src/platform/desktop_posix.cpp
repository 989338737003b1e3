/*
 * Linux desktop actions, each handed to a detached child process or to zenity. Browser opening
 * tries a fixed list of Chromium-family names, folders go to xdg-open, and warnings go to a zenity
 * dialog.
 */
#include "platform/desktop.hpp"

#include <chrono>

#include "platform/process.hpp"

namespace platform {

void openBrowser(const std::string& address) {
  for (const char* name :
       {"microsoft-edge-stable", "microsoft-edge", "chromium", "chromium-browser", "google-chrome"}) {
    // The first name found on the search path wins and only it is started; if it fails to start,
    // there is no fallback to xdg-open.
    if (findExecutable(name)) {
      (void)startDetached({name, "--app=" + address, "--window-size=1360,880"});
      return;
    }
  }
  (void)startDetached({"xdg-open", address});
}

base::Status openFolder(const std::filesystem::path& folder) {
  return startDetached({"xdg-open", folder.string()});
}

void showWarning(const std::string& title, const std::string& text) {
  if (!findExecutable("zenity")) return;
  ProcessSpec spec;
  spec.argv = {"zenity", "--warning", "--no-markup", "--title=" + title, "--text=" + text};
  auto proc = Process::start(spec);
  if (proc) (void)proc->wait();
}

}  // namespace platform
