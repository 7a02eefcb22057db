/*
 * Joins the shared signed updater to Windows: the settings come from the application context, and
 * a platform object supplies the download over HTTPS and the start of the installer. The loopback
 * certificate is read once, when the updater is made; a failure to read it is kept and reported by
 * each download instead of by make_updater. The handover object is borrowed and must outlive the
 * updater.
 */
#include "platform/windows/updater.h"

#include <filesystem>
#include <string>

#include "platform/windows/executable.h"
#include "platform/windows/https_get.h"
#include "platform/windows/loopback_cert.h"
#include "shell/shell_options.h"
#include "shell/signed_updater.h"

#ifdef QV_E2E_HOOKS
#include "shell/update_test_overrides.h"
#endif

namespace qv::windows_shell {
namespace {

class InstallerUpdatePlatform final : public shell::UpdatePlatform {
 public:
  InstallerUpdatePlatform(std::string install_mode, shell::Result<std::string> trusted_loopback,
                          InstallerHandover& handover)
      : install_mode_(std::move(install_mode)),
        trusted_loopback_(std::move(trusted_loopback)),
        handover_(handover) {}

  shell::Result<shell::HttpAnswer> get(const std::string& url,
                                       const shell::TransferLimits& limits) override {
    if (!trusted_loopback_)
      return shell::error("update request failed: " + trusted_loopback_.error());
    return https_get(url, limits, *trusted_loopback_);
  }

  shell::Status install(const shell::UpdateOffer& offer, std::string_view package) override {
    // The mode, file name and folder are settled before the package is handed over, so a failure
    // in any of them means no installer was started.
    auto mode_switch = install_mode_switch(install_mode_);
    if (!mode_switch) return shell::error("cannot install the update: " + mode_switch.error());
    auto file_name = installer_file_name(offer.version);
    if (!file_name) return shell::error(file_name.error());
    auto executable = executable_path();
    if (!executable) return shell::error("cannot find the executable to replace");
    auto started = start_installer(package, *file_name, *mode_switch, executable->parent_path());
    // Set after a successful start alone, so a failed one leaves the flag as it was.
    if (started) handover_.started = true;
    return started;
  }

 private:
  std::string install_mode_;
  shell::Result<std::string> trusted_loopback_;
  InstallerHandover& handover_;
};

}  // namespace

std::unique_ptr<shell::Updater> make_updater(const shell::AppContext& context,
                                             InstallerHandover& handover) {
  auto settings = shell::updater_settings(context, "windows");
#ifdef QV_E2E_HOOKS
  shell::apply_update_test_overrides(settings);
#endif
  std::string cert_file = shell::loopback_cert_option(command_line_args());
  // Without the option this is a success with an empty text, so get goes ahead; an error arises
  // just from a named certificate that could not be read.
  shell::Result<std::string> trusted = cert_file.empty() ? shell::Result<std::string>(std::string())
                                                         : read_trusted_certificate(cert_file);
  return std::make_unique<shell::SignedUpdater>(
      std::move(settings), std::make_unique<InstallerUpdatePlatform>(context.updater.install_mode,
                                                                     std::move(trusted), handover));
}

}  // namespace qv::windows_shell
