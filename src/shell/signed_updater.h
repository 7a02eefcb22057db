// Self-update as every platform does it: asks the configured endpoint for a newer version,
// remembers the offer, downloads its package and hands it to the platform's installer only after
// its minisign signature has verified against the configured public key. Fetching over https and
// installing are the platform's (UpdatePlatform).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/services.h"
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
  // A GET of an https URL; an error says "update request failed: " and why.
  virtual Result<HttpAnswer> get(const std::string& url) = 0;
  // Installs `package`, whose signature has verified.
  virtual Status install(const UpdateOffer& offer, std::string_view package) = 0;
};

struct UpdaterSettings {
  std::string endpoint_template;  // may hold {{target}}, {{arch}}, {{current_version}}
  std::string target;             // "linux", "windows"
  std::string arch;
  std::string current_version;
  std::string public_key;  // base64 of a minisign public key file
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
  Result<HttpAnswer> fetch(const std::string& url);

  UpdaterSettings settings_;
  std::unique_ptr<UpdatePlatform> platform_;
  std::mutex mutex_;
  std::optional<UpdateOffer> pending_;
};

}  // namespace qv::shell
