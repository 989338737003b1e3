/*
 * Finds the official desktop launcher from a configured path or a short list of install locations
 * and starts it, falling back to the Store app on Windows. Executables are recognised by their
 * last path element alone, and presence on disk is checked only while locating.
 */
#include "launchers/launcher_locator.hpp"

#include <chrono>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace launchers {

namespace {

constexpr std::string_view kStoreAppId = "Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft";

// The last path element in lower case, with either separator.
std::string exeName(std::string_view path) {
  // Surrounding spaces are trimmed and backslashes turned into slashes first, so
  // "C:\Games\MinecraftLauncher.EXE" yields "minecraftlauncher.exe".
  std::string p = base::text::replaceAll(base::text::trimSpace(path), "\\", "/");
  auto slash = p.find_last_of('/');
  return base::text::toLowerAscii(slash == std::string::npos ? p : p.substr(slash + 1));
}

bool isFileEntry(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  // Follows links; an error or a folder counts as absent.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Quotes left over from a copied "Copy as path" value.
std::string unquote(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // Any number of quotes is stripped from each end before the spaces are trimmed.
  return base::text::trimSpace(s);
}

}  // namespace

bool isOfficialMinecraftLauncher(std::string_view path) {
  std::string name = exeName(path);
  // The Linux build of the launcher is "minecraft-launcher".
  return name == "minecraftlauncher.exe" || name == "minecraft-launcher";
}

bool isPrismLauncherExe(std::string_view path) {
  std::string name = exeName(path);
  return name == "prismlauncher.exe" || name == "prismlauncher" || name == "prism-launcher.exe";
}

std::vector<fs::path> launcherSearchCandidates() {
  std::vector<fs::path> out;
#ifdef _WIN32
  // Each variable that is set adds two candidates, its launcher folder and its Programs folder;
  // unset ones add none.
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string root = platform::env(var);
    if (root.empty()) continue;
    out.push_back(base::pathFromUtf8(root) / "Minecraft Launcher" / "MinecraftLauncher.exe");
    out.push_back(base::pathFromUtf8(root) / "Programs" / "Minecraft Launcher" /
                  "MinecraftLauncher.exe");
  }
#else
  // A found executable comes before the fixed install path, which is always listed.
  if (auto onPath = platform::findExecutable("minecraft-launcher")) out.push_back(*onPath);
  out.push_back("/opt/minecraft-launcher/minecraft-launcher");
#endif
  return out;
}

base::Result<fs::path> locateDesktopMinecraftLauncher(std::string_view configured,
                                                      const std::vector<fs::path>& candidates) {
  // After quote removal, an empty value means nothing is configured and the search runs.
  std::string path = unquote(configured);
  if (!path.empty()) {
    // A configured path is the user's word: no search behind their back.
    if (!isOfficialMinecraftLauncher(path))
      return base::fail(
          "Launcher path points to the wrong application. Select MinecraftLauncher.exe "
          "(official launcher), NOT Minecraft.Windows.exe / Bedrock, in Tarvelo → Launcher "
          "settings");
    fs::path exe = base::pathFromUtf8(path);
    if (isFileEntry(exe)) return exe;
    return base::fail("MinecraftLauncher.exe was not found at " + path +
                      ". Clear the Launcher executable field or select its actual location");
  }
  for (const auto& candidate : candidates)
    if (isFileEntry(candidate)) return candidate;
  // An empty path is not an error: it means no candidate exists.
  return fs::path();
}

base::Result<fs::path> locateDesktopMinecraftLauncher(std::string_view configured) {
  return locateDesktopMinecraftLauncher(configured, launcherSearchCandidates());
}

bool startStoreMinecraftLauncher() {
#ifdef _WIN32
  // The query prints the app's id only when an entry with that name and exactly that id is listed,
  // so its output tells whether the Store app is present.
  std::string query =
      "Get-StartApps | Where-Object { $_.Name -eq 'Minecraft Launcher' -and $_.AppID -eq '" +
      std::string(kStoreAppId) + "' } | Select-Object -First 1 -ExpandProperty AppID";
  auto run = platform::runAndCapture(
      {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", query},
      std::chrono::hours(24));
  if (!run || run->exitCode != 0) return false;
  // A failed run, a nonzero exit or any other output means false, and nothing is started.
  if (base::text::trimSpace(run->output) != kStoreAppId) return false;
  return platform::startDetached({"explorer.exe", "shell:AppsFolder\\" + std::string(kStoreAppId)})
      .has_value();
#else
  (void)kStoreAppId;
  return false;  // there is no Microsoft Store here
#endif
}

base::Result<bool> openJavaEditionLauncher(std::string_view configured) {
  auto found = locateDesktopMinecraftLauncher(configured);
  if (!found) return std::unexpected(found.error());
  // An error from a configured path stops here; the Store app is tried only when nothing was
  // found.
  if (!found->empty()) {
    if (auto started = platform::startDetached({found->string()}); !started)
      return std::unexpected(started.error());
    return true;
  }
  return startStoreMinecraftLauncher();
}

}  // namespace launchers
