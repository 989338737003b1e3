#pragma once
// Hosting a profile: a server of the profile's game version and loader, with
// the profile's mods that run on a server copied into it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/client.hpp"
#include "net/context.hpp"
#include "servers/server_host.hpp"
#include "store/store.hpp"

namespace servers {

inline constexpr std::int64_t kFirstServerPort = 25565;
inline constexpr std::int64_t kHostedServerRam = 2048;

// A profile made into a server; the lists name files of the profile's "mods"
// folder. Unknown files are ones Modrinth does not know; they are left out.
struct HostedProfile {
  store::GameServer server;
  std::vector<std::string> copied;
  std::vector<std::string> skipped;
  std::vector<std::string> unknown;
};

// Whether this machine can listen on a port right now.
using PortCheck = std::function<bool(std::int64_t port)>;
bool portFreeHere(std::int64_t port);

// Adds a server record with its folder and "server.properties".
Result<store::GameServer> createServer(store::Store& store, store::GameServer server);

// The first port from kFirstServerPort that no server record uses and that
// `free` accepts.
Result<std::int64_t> firstFreePort(const store::Model& model, const PortCheck& free);

// Creates the server for the profile, copies its server mods and fetches the
// server JAR through `fetch`. A failed JAR download keeps the created server,
// so the download can be retried from its page.
Result<HostedProfile> hostProfile(store::Store& store, ServerHost& host,
                                  const std::string& profileId, net::Client& contentClient,
                                  const JarFetcher& fetch, const PortCheck& free = portFreeHere,
                                  const net::Context& ctx = {});

}  // namespace servers
