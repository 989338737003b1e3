#pragma once
// The Java a game or a server runs on when the user set none: the runtime
// the launcher provisions for the version's component.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"
#include "runtimes/runtime_install.hpp"

namespace play {

using ProvidedJava = base::Result<std::optional<runtimes::InstalledRuntime>>;

// The runtime for a version whose document is at hand. Nothing when this
// platform has no build of the component.
ProvidedJava provideJava(const install::Clients& clients, const net::Context& ctx,
                         const std::filesystem::path& dataRoot, const install::JavaVersion& java,
                         std::string_view minecraft, const platform::HostOs& host,
                         const install::ProgressNote& note);

// The same for a version known by name: its document's choice when the
// version is in the release list, otherwise the lowest Java it needs.
ProvidedJava provideJavaFor(const install::Clients& clients, const net::Context& ctx,
                            const std::filesystem::path& dataRoot, const std::string& minecraft,
                            const platform::HostOs& host, const install::ProgressNote& note);

}  // namespace play
