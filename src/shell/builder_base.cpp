/*
 * Collects the handlers, then drives start-up through the hooks a backend overrides. The
 * single-instance claim is optional and comes before run, which starts listening on it only once
 * the windows exist. What run hands to the application object is moved out of the builder, so the
 * handlers must be set before it.
 */
#include "shell/builder_base.h"

#include "shell/log.h"

namespace qv::shell {

Result<bool> BuilderBase::claim_single_instance(std::string_view identifier) {
  before_claim(identifier);
  auto folder = config_folder(identifier);
  if (!folder) return error(folder.error());
  auto claimed = claim(identifier, *folder);
  if (!claimed) return error(claimed.error());
  // A null claim is no failure: it is reported as false, apart from the error path, and no
  // instance is kept.
  if (!*claimed) return false;
  instance_ = std::move(*claimed);
  return true;
}

void BuilderBase::set_activation_handler(ActivationHandler handler) {
  on_activation_ = std::move(handler);
}

void BuilderBase::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
}

void BuilderBase::set_setup(SetupHook hook) {
  setup_ = std::move(hook);
}

void BuilderBase::add_window_listener(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
}

void BuilderBase::set_termination_handler(TerminationHandler handler) {
  on_termination_ = std::move(handler);
}

Status BuilderBase::run(AppContext context) {
  // The state registry goes by address while the rest is moved, so the builder must outlive the
  // application's use of it.
  auto started = start_app(AppParts{.context = std::move(context),
                                    .states = &states_,
                                    .handler = std::move(handler_),
                                    .listeners = std::move(listeners_),
                                    .on_termination = std::move(on_termination_)});
  if (!started) return error(started.error());
  AppBase* app = *started;
  if (auto created = app->create_windows(); !created) {
    fatal("Failed to setup app: " + created.error());
  }
  // The hook can already reach the created windows, and it finishes before the configured ones are
  // shown.
  if (setup_) {
    if (auto done = setup_(*app); !done) {
      fatal("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  }
  app->show_configured_windows();
  // Asks that arrived since the claim waited; they are answered from here on.
  if (instance_) {
    // The activation handler is copied into the closure, so setting another one later has no
    // effect here.
    instance_->listen(
        [app, handler = on_activation_] {
          if (handler) handler(*app);
        },
        [app] { app->terminate_requested(); });
  }
  app->run_loop();
}

}  // namespace qv::shell
