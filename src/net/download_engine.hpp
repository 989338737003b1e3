#pragma once
// The engine every bulk download runs on: many transfers driven by a few
// event loops (one per core, at most four; no thread per transfer), HTTP/2
// streams multiplexed over few connections where a host offers it and up to
// eight HTTP/1.1 connections per host in all where it does not. Each transfer
// follows the client's rules (time-out, redirect policy, routing, body cap,
// cancellation) and hands its body to its own sink as it arrives, so files
// are hashed and written while they download, on every core.
//
// Items are numbered and started in order, a bounded number at a time. When
// one fails, the items after it are stopped and never started, the items
// before it run to their end, and the error returned is the one of the
// earliest failing item: the same outcome as running them one after another.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "net/client.hpp"
#include "net/context.hpp"

namespace net {

inline constexpr std::size_t kEngineInFlight = 32;  // transfers under way at once, in all
inline constexpr long kEngineHostConnections = 8;   // HTTP/1.1 connections per host, in all
inline constexpr unsigned kEngineMaxLoops = 4;

// One item's request, where its body goes, and what becomes of its reply.
struct Transfer {
  Request request;
  Sink sink;
  // Told how the request ended; its answer is the item's result. Setting
  // `again` sends that request for the same item, through the same sink.
  std::function<base::Status(base::Result<Reply> reply, std::optional<Request>& again)> done;
};

// The loops run on their own threads: `make`, a transfer's sink and its
// `done` may be called on any of them, but never at once for the same item.
struct Batch {
  std::size_t items = 0;
  // Item i's transfer, made when its turn comes; nothing when the item needs
  // no request (its file is already there). An error ends the item there.
  std::function<base::Result<std::optional<Transfer>>(std::size_t i)> make;
  std::uint64_t bytes = 0;  // the body bytes the batch should bring, when known
};

// How often the context's progress callback hears of a running batch.
inline constexpr std::chrono::milliseconds kProgressEvery{250};

// Runs every item of `batch` with the options of `client`, telling the
// context's progress callback how it goes.
base::Status runBatch(const Client& client, const Context& ctx, const Batch& batch);

}  // namespace net
