/*
 * Checks the configured Playit agent path and starts that program detached; an empty setting, a
 * missing file or a folder is reported as a failure.
 */
#include "files/tunnel_agent.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/process.hpp"

namespace files {

base::Status launchPlayit(std::string_view exePath) {
  std::string path = base::text::trimSpace(exePath);
  if (path.empty()) return base::fail("Set the Playit agent EXE path in Settings");
  std::filesystem::path exe = base::pathFromUtf8(path);
  std::error_code ec;
  // status with an error_code reports a missing file as type not_found without setting the code,
  // so that case is turned into an error here to share the message below.
  auto st = std::filesystem::status(exe, ec);
  if (!ec && st.type() == std::filesystem::file_type::not_found)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return base::fail(base::Error("stat " + path + ": " + ec.message(), ec));
  if (std::filesystem::is_directory(st)) return base::fail("Playit path is a folder");
  // A bare name would be searched on the system path; the setting names a file.
  if (!exe.has_parent_path()) exe = std::filesystem::path(".") / exe;
  return platform::startDetached({base::pathToUtf8(exe)});
}

}  // namespace files
