// The listening server: one io_context on the home thread owns the hub, the pairing codes and
// the rate limits, so none of them needs a lock; the connections' sockets run on a few net
// threads, each connection on one of them; the store runs on a thread of its own. Each hands
// its results to the others by post.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/connections.h"
#include "core/hub.h"
#include "core/store.h"
#include "net/downloads.h"

namespace qv::dispatch {

struct ServeOptions {
  std::filesystem::path data_dir;
  bool create = false;  // start a new database when the folder holds none
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  std::optional<std::filesystem::path> web_root;
  std::chrono::seconds code_lifetime{300};
  std::chrono::milliseconds ping_interval{10000};
  std::chrono::milliseconds max_talk = HubConfig{}.max_talk;
  // Approval attempts, and dispatcher sign-ins, per minute and address; none keeps the default.
  std::optional<int> approve_limit;
  std::optional<int> sign_in_limit;
  // Connections; `total` is lowered to fit the open-file limit, and half of it at most may
  // be connections that have not signed in.
  ConnectionCaps connections;
  // Pending pairing codes: the memory they may take in all, and how many one range may hold.
  std::size_t pairing_memory_mib = 64;
  std::size_t codes_per_range = 256;
  // Threads that carry the connections; 0 picks half the machine's cores, 1 to 4.
  std::size_t io_threads = 0;
  // Static file downloads being written at once, per address and in all.
  DownloadCaps downloads;
};

// Runs until SIGINT or SIGTERM. Returns the process exit code.
int serve(const ServeOptions& options);

}  // namespace qv::dispatch
