/*
 * Lets both updater operations fail at once with one shared error text, without keeping any state
 * or starting any work.
 */
#include "platform/windows/unavailable_updater.h"

namespace qv::windows_shell {
namespace {

constexpr const char* kUnavailable = "self-update is not available in this build";

}  // namespace

shell::Result<std::string> UnavailableUpdater::check() {
  return shell::error(kUnavailable);
}

shell::Status UnavailableUpdater::download_and_install() {
  return shell::error(kUnavailable);
}

}  // namespace qv::windows_shell
