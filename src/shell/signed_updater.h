// Self-update as every platform does it: asks the configured endpoint for a newer version,
// remembers the offer, downloads its package and hands it to the platform's installer only after
// its minisign signature has verified against the configured public key. Fetching over https and
// installing are the platform's (UpdatePlatform). Only a version newer than the running one is
// offered, and every transfer is held to its limits (transfer_watch.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/services.h"
#include "shell/transfer_watch.h"
#include "shell/update_offer.h"

namespace qv::shell {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// What differs per platform.
class UpdatePlatform {
 public:
  virtual ~UpdatePlatform() = default;
  // A GET of an https URL whose answer is held to `limits` as it comes in; an error says
  // "update request failed: " and why.
  virtual Result<HttpAnswer> get(const std::string& url, const TransferLimits& limits) = 0;
  // Installs `package`, whose signature has verified.
  virtual Status install(const UpdateOffer& offer, std::string_view package) = 0;
};

// The update server's answer is a few hundred bytes; the package (the installer, about 1.5 MB) may
// grow a good deal before it reaches its cap. A transfer that brings less than 4 KiB in 30 s has
// stalled.
inline const TransferLimits kAnswerLimits{.what = "the update server's answer",
                                          .max_bytes = 64 * 1024,
                                          .stall_window = std::chrono::seconds(30),
                                          .min_progress = 4 * 1024,
                                          .deadline = std::chrono::minutes(1)};
inline const TransferLimits kPackageLimits{.what = "the package",
                                           .max_bytes = 64 * 1024 * 1024,
                                           .stall_window = std::chrono::seconds(30),
                                           .min_progress = 4 * 1024,
                                           .deadline = std::chrono::minutes(10)};

struct UpdaterSettings {
  std::string endpoint_template;  // may hold {{target}}, {{arch}}, {{current_version}}
  std::string target;             // "linux", "windows"
  std::string arch;
  std::string current_version;
  std::string public_key;  // base64 of a minisign public key file
  TransferLimits answer_limits = kAnswerLimits;
  TransferLimits package_limits = kPackageLimits;
};

// The settings of the configuration's first endpoint for `target` on x86_64.
UpdaterSettings updater_settings(const AppContext& context, std::string target);

class SignedUpdater final : public Updater {
 public:
  SignedUpdater(UpdaterSettings settings, std::unique_ptr<UpdatePlatform> platform);

  Result<std::string> check() override;
  Status download_and_install() override;

  // The endpoint of the running version, with its placeholders filled; empty without one.
  std::string endpoint() const;

 private:
  Result<HttpAnswer> fetch(const std::string& url, const TransferLimits& limits);

  UpdaterSettings settings_;
  std::unique_ptr<UpdatePlatform> platform_;
  std::mutex mutex_;
  std::optional<UpdateOffer> pending_;
};

}  // namespace qv::shell
