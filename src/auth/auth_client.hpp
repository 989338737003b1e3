#pragma once
// The client for sign-in and small metadata requests: 50 seconds per request,
// redirects to any host, at most ten in a row.
#include "net/client.hpp"

namespace auth {

// `routing` is empty in production.
net::ClientOptions authClientOptions(net::Routing routing = {});

}  // namespace auth
