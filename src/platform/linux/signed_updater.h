// Self-update: asks the configured endpoint for a newer version, downloads the package (the
// new executable), and installs it in place of the running executable only after its
// minisign signature has verified against the configured public key.
//
// The endpoint answers 204 when there is nothing newer, or 200 with
//   {"version": "0.7.0", "url": "https://…/package", "signature": "<the .minisig text,
//    or its base64>"}.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/environment.h"
#include "shell/context.h"
#include "shell/services.h"

namespace qv::linux_shell {

class SignedUpdater final : public shell::Updater {
 public:
  SignedUpdater(const shell::AppContext& context, const ShellOptions& options);

  shell::Result<std::string> check() override;
  shell::Status download_and_install() override;

  // The endpoint of the running version, with its placeholders filled.
  std::string endpoint() const;

 private:
  struct Pending {
    std::string version;
    std::string url;
    std::string signature;
  };
  shell::Result<std::string> fetch(const std::string& url, int* status);

  std::string endpoint_template_;
  std::string version_;
  std::string public_key_;
  std::string trusted_cert_;
  std::filesystem::path executable_;
  std::mutex mutex_;
  std::optional<Pending> pending_;
};

// Writes `bytes` as the new executable at `target`: through a sibling file that is made
// executable, flushed to disk and renamed over the target, so the target is either the old
// program or the whole new one.
shell::Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qv::linux_shell
