// The listening server: one io_context on one thread owns the store, the hub, the pairing
// codes and every connection, so none of them needs a lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/hub.h"

namespace qv::dispatch {

struct ServeOptions {
  std::filesystem::path data_dir;
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  std::optional<std::filesystem::path> web_root;
  std::chrono::seconds code_lifetime{300};
  std::chrono::milliseconds ping_interval{10000};
  std::chrono::milliseconds max_talk = HubConfig{}.max_talk;
  // Approval attempts and dispatcher sign-ins per minute and address; none keeps the default.
  std::optional<int> approve_limit;
};

// Runs until SIGINT or SIGTERM. Returns the process exit code.
int serve(const ServeOptions& options);

}  // namespace qv::dispatch
