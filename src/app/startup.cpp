// Start-up: flags, one running copy per session, the workspace, the loopback
// listener and the console window.
#include "app/startup.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/application.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "http/server.hpp"
#include "net/hosts.hpp"
#include "net/local_client.hpp"
#include "net/url.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "servers/requests_host.hpp"
#include "servers/server_host.hpp"
#include "store/store.hpp"

namespace app {

namespace {

constexpr const char* kInstanceLock = "TarveloOstrel-Desktop-v1.8";
// Lock names of earlier releases; legacyRunning() treats any one that is held as an older copy
// still running.
constexpr const char* kOlderLocks[] = {
    "TarveloOstrel-Desktop-v1",   "TarveloOstrel-Desktop-v1.3", "TarveloOstrel-Desktop-v1.4",
    "TarveloOstrel-Desktop-v1.5", "TarveloOstrel-Desktop-v1.6", "TarveloOstrel-Desktop-v1.7",
};
constexpr const char* kWarningTitle = "Tarvelo Ostrel 1.8 - Close Old Version";
constexpr const char* kWarningText =
    "An older Tarvelo Ostrel (1.0 through 1.7) is still running.\n\n"
    "Close all old Tarvelo windows, then open Task Manager > Details and end any OLD "
    "Tarvelo-Ostrel.exe process.\n\n"
    "Do NOT end java.exe: that might be your Minecraft server.\n\n"
    "Now reopen Tarvelo-Ostrel-1.8.exe. Your profile and world data will stay on disk.";

struct Flags {
  bool noBrowser = false;
  bool health = false;
};

void printUsage() {
  std::fputs(
      "Usage of tarvelo-ostrel:\n"
      "  -health\n"
      "    \tPrint version and exit\n"
      "  -no-browser\n"
      "    \tDo not open app window\n",
      stderr);
}

// Flags with one or two dashes; booleans may be written "-flag=false".
// Returns the exit status when the process must end here.
std::optional<int> parseFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or any word not starting with a dash ends the flags, and everything after it is
    // ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // flags end at the first other word
    if (arg == "--") break;
    // One or two dashes are stripped alike, so "--no-browser" equals "-no-browser"; "---x" leaves
    // "-x", which is refused below.
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      printUsage();
      return 0;
    }
    bool* target = name == "no-browser" ? &flags.noBrowser
                   : name == "health"   ? &flags.health
                                        : nullptr;
    // Unknown names exit with status 2, and so does "-=x", whose name is empty once the "=" part
    // is split off.
    if (!target || name.empty() || name[0] == '-' || name[0] == '=') {
      std::fprintf(stderr, "flag provided but not defined: -%.*s\n", int(name.size()), name.data());
      printUsage();
      return 2;
    }
    // A bare flag means true; a value must be one of these spellings, so "-health=yes" exits with
    // status 2.
    if (!value) {
      *target = true;
    } else if (*value == "1" || *value == "t" || *value == "T" || *value == "true" ||
               *value == "TRUE" || *value == "True") {
      *target = true;
    } else if (*value == "0" || *value == "f" || *value == "F" || *value == "false" ||
               *value == "FALSE" || *value == "False") {
      *target = false;
    } else {
      std::fprintf(stderr, "invalid boolean value %s for -%.*s: parse error\n",
                   base::text::quote(*value).c_str(), int(name.size()), name.data());
      printUsage();
      return 2;
    }
  }
  return std::nullopt;
}

// True when `address` is the console of a running copy of this release.
bool isOurRunningVersion(const std::string& address) {
  auto url = net::parseUrl(address);
  if (!url || url->scheme != "http" || url->host != "127.0.0.1" || url->port.empty() ||
      !url->user.empty() || url->path != "/" || url->hasQuery || url->hasFragment)
    return false;
  auto reply = net::getLocal(address + "api/state", std::chrono::milliseconds(900));
  if (!reply || reply->status != 200) return false;
  auto body = base::json::parse(reply->body);
  if (!body || !body->is_object()) return false;
  auto version = body->find("version");
  return version != body->end() && version->is_string() && *version == kVersion;
}

// End-to-end tests run this binary against local fakes of the upstream
// services: a CA file to trust and one address that every upstream host is
// connected to. Both must be set; production environments have neither.
net::Routing upstreamRoutingFromEnvironment() {
  std::string caFile = platform::env("TARVELO_TEST_UPSTREAM_CA");
  std::string address = platform::env("TARVELO_TEST_UPSTREAM_ADDRESS");
  // Either variable missing keeps the default, empty routing; with both, every known upstream host
  // goes to the one address.
  if (caFile.empty() || address.empty()) return {};
  net::Routing routing{.caFile = caFile};
  for (std::string_view host : net::hosts::all) routing.hosts.emplace_back(host, address);
  base::logLine("Upstream hosts are sent to " + address + " (test set-up)");
  return routing;
}

bool legacyRunning() {
  for (const char* name : kOlderLocks)
    if (platform::instanceLockHeld(name)) return true;
  return false;
}

}  // namespace

int runLauncher(int argc, char** argv) {
  Flags flags;
  if (auto code = parseFlags(argc, argv, flags)) return *code;
  // The version line is printed before any lock, store or listener is touched.
  if (flags.health) {
    std::fputs("Tarvelo Ostrel 1.8\n", stdout);
    std::fflush(stdout);
    return 0;
  }
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe or socket is an error value, not a death
#endif

  std::filesystem::path root = store::appRoot();

  // A true result here takes the hand-off path: the address a running copy wrote at start-up is
  // read and, if that copy reports this release, its console is opened instead.
  if (platform::acquireInstanceLock(kInstanceLock)) {
    auto text = base::readFile(root / "runtime" / "active.url");
    // With no address file the process ends quietly with status 0.
    if (!text) return 0;
    std::string address = base::text::trimSpace(*text);
    if (isOurRunningVersion(address)) {
      platform::openBrowser(address);
      return 0;
    }
    base::logLine(
        "Existing Tarvelo instance does not report version 1.8.0. Close old copies before "
        "continuing.");
    // Any other answer, including none, warns and exits 0 instead of starting alongside that copy.
    platform::showWarning(kWarningTitle, kWarningText);
    return 0;
  }
  // Older releases' locks are checked only after this one, and block start-up with the same
  // warning.
  if (legacyRunning()) {
    base::logLine("Older Tarvelo is running; refusing to open older UI or share the data folder");
    platform::showWarning(kWarningTitle, kWarningText);
    return 0;
  }

  auto store = store::Store::open(root);
  if (!store) {
    base::logLine(store.error().text());
    return 1;
  }
  // The server below holds lambdas that capture application by reference; declaring it after
  // application makes it be destroyed first.
  servers::ServerHost serverHost(**store);
  servers::RequestsHost requests(**store, serverHost);
  Application application(**store, serverHost, requests, base::sessionToken(), !flags.noBrowser,
                          upstreamRoutingFromEnvironment());

  http::ServerOptions options;
  options.headerTimeout = std::chrono::seconds(10);
  options.idleTimeout = std::chrono::seconds(65);
  // Request heads are capped at 1 << 20 = 1,048,576 bytes.
  options.headerLimit = 1 << 20;
  options.ioThreads = 2;
  options.admit = [&](const http::Request& head) { return application.admit(head); };
  options.handle = [&](http::Request& req) { return application.route(req); };
  http::Server server(std::move(options));
  // Port 0 lets the system pick a free loopback port, whose number forms the address.
  auto port = server.listen("127.0.0.1", 0);
  if (!port) {
    base::logLine(port.error().text());
    return 1;
  }
  std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/";
  // Printed on its own line and flushed at once, so a reader of stdout gets the address before
  // run() blocks.
  std::fputs(("TARVELO_URL " + address + "\n").c_str(), stdout);
  std::fflush(stdout);
  base::logLine("Tarvelo running at " + address + "; data at " + root.string());
  // This is the file the hand-off path reads; it is written with mode 0600, and a failed write is
  // ignored.
  auto addressFile = root / "runtime" / "active.url";
  (void)base::writeFileAtomic(addressFile, address, 0600);

  if (application.browse()) {
    // A detached thread opens the window after 300 ms so that run() is not held up.
    std::thread([address] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::openBrowser(address);
    }).detach();
  }

  // Blocks until the server stops; the address file is then removed, errors ignored, so a later
  // start-up finds no stale address.
  server.run();
  std::error_code ec;
  std::filesystem::remove(addressFile, ec);
  return 0;
}

}  // namespace app
