// One verified download in a process of its own, so that a test can kill it
// mid-transfer. Usage: install_download_tool CA-FILE ADDRESS URL DESTINATION SHA1 SIZE
#include <cstdio>
#include <string>

#include "install/trusted_downloads.hpp"
#include "net/hosts.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: install_download_tool CA ADDRESS URL DESTINATION SHA1 SIZE\n", stderr);
    return 2;
  }
  net::Routing routing{.caFile = argv[1]};
  for (std::string_view host : net::hosts::all) routing.hosts.emplace_back(host, argv[2]);
  net::Client client(install::downloadClientOptions(routing));
  install::GameDownload d{.url = argv[3], .sha1 = argv[5], .size = std::stoll(argv[6])};
  auto got = install::downloadVerified(client, {}, argv[4], d);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().text().c_str());
    return 1;
  }
  return 0;
}
