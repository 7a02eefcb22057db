/*
 * Runs the update in two steps that share `pending_`: check() asks the endpoint and stores a newer
 * version's offer, and download_and_install() fetches that offer's package, verifies it and hands
 * it to the platform. Without a stored offer the second step fails. The mutex guards `pending_`
 * alone and is not held during transfers.
 */
#include "shell/signed_updater.h"

namespace qv::shell {

UpdaterSettings updater_settings(const AppContext& context, std::string target) {
  // Only the first endpoint is used; with none the template stays empty, which check() reports as
  // an error.
  return UpdaterSettings{
      .endpoint_template =
          context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front(),
      .target = std::move(target),
      .arch = "x86_64",
      .current_version = context.version,
      .public_key = context.updater.public_key,
  };
}

SignedUpdater::SignedUpdater(UpdaterSettings settings, std::unique_ptr<UpdatePlatform> platform)
    : settings_(std::move(settings)), platform_(std::move(platform)) {}

std::string SignedUpdater::endpoint() const {
  if (settings_.endpoint_template.empty()) return {};
  return fill_endpoint(settings_.endpoint_template, settings_.target, settings_.arch,
                       settings_.current_version);
}

Result<HttpAnswer> SignedUpdater::fetch(const std::string& url, const TransferLimits& limits) {
  // Both transfers pass here, so the package address taken from the offer must be https too.
  if (!url.starts_with("https://")) return error("refusing a non-https update url");
  return platform_->get(url, limits);
}

Result<std::string> SignedUpdater::check() {
  std::string url = endpoint();
  if (url.empty()) return error("no update endpoint is configured");
  auto answer = fetch(url, settings_.answer_limits);
  if (!answer) return error(answer.error());
  auto offer = parse_update_answer(answer->status, answer->body);
  if (!offer) return error(offer.error());
  // The running version or an older one is no update: installing it would restart the radio
  // at every check, or go back to an older program.
  if (*offer && !is_newer_version((*offer)->version, settings_.current_version)) offer->reset();
  std::lock_guard lock(mutex_);
  // An answer without a newer version clears an earlier offer, while a failed check returns above
  // and leaves it in place.
  pending_ = *offer;
  return pending_ ? pending_->version : std::string();
}

Status SignedUpdater::download_and_install() {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mutex_);
    // A copy, so that a check running meanwhile can replace `pending_` without changing this
    // download.
    offer = pending_;
  }
  if (!offer) return error("no update is pending: check for one first");
  auto package = fetch(offer->url, settings_.package_limits);
  if (!package) return error(package.error());
  if (package->status != 200) {
    return error("the package download answered " + std::to_string(package->status));
  }
  auto bytes =
      std::span(reinterpret_cast<const uint8_t*>(package->body.data()), package->body.size());
  // The span views the same body that is installed below, so the bytes verified are the bytes
  // handed over.
  if (auto verified = verify_update_package(bytes, offer->signature, settings_.public_key);
      !verified) {
    return verified;
  }
  return platform_->install(*offer, package->body);
}

}  // namespace qv::shell
