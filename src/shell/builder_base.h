// What every backend's builder does the same way: it gathers the program's handlers and state,
// holds the single-instance claim, and runs the start-up sequence over the backend's
// application object: the configured window and its page, the set-up hook, the window shown,
// the later starts answered, the loop. A backend supplies only the platform's start and its
// application object.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/app_base.h"
#include "shell/single_instance.h"

namespace qv::shell {

class BuilderBase : public Builder {
 public:
  Result<bool> claim_single_instance(std::string_view identifier) override;
  void set_activation_handler(ActivationHandler handler) override;
  StateRegistry& states() override { return states_; }
  void set_command_handler(CommandHandler handler) override;
  void set_setup(SetupHook hook) override;
  void add_window_listener(WindowEventListener listener) override;
  void set_termination_handler(TerminationHandler handler) override;
  // A failure to create the configured window ends the program with "Failed to setup app: "
  // and the error; a failing set-up hook with "Failed to setup app: error encountered during
  // setup hook: " and its error.
  Status run(AppContext context) final;

 protected:
  // Readies the platform on the calling (main) thread and makes the application object from
  // the gathered parts; it lives until the process ends.
  virtual Result<AppBase*> start_app(AppParts parts) = 0;
  // The folder the program's one instance is told apart by: its configuration folder.
  virtual Result<std::filesystem::path> config_folder(std::string_view identifier) = 0;
  // The backend's claim (shell::claim_single_instance).
  virtual Result<std::unique_ptr<SingleInstance>> claim(std::string_view identifier,
                                                        const std::filesystem::path& folder) = 0;
  // Before the claim: what the backend needs first (a log file to say things in).
  virtual void before_claim(std::string_view /*identifier*/) {}

 private:
  StateRegistry states_;
  CommandHandler handler_;
  SetupHook setup_;
  std::vector<WindowEventListener> listeners_;
  TerminationHandler on_termination_;
  ActivationHandler on_activation_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace qv::shell
