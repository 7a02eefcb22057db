#include "main/app_main.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>

#include "main/app_config.h"
#include "main/commands.h"
#include "main/embedded_files.h"
#include "main/quit.h"
#include "main/setup.h"
#include "shell/log.h"
#include "shell/thread.h"
#include "window/overlay.h"
#include "window/toggle_shortcut.h"

namespace qv {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// The running application, for the window-event listener (the shell hands it only the window).
// Set by the set-up hook, which the shell calls before it dispatches any window event.
std::atomic<shell::App*> g_app{nullptr};

shell::Status setup_hook(shell::App& app) {
  g_app.store(&app);
  return setup_app(app);
}

void window_listener(shell::Window& window, shell::WindowEvent& event) {
  if (shell::App* app = g_app.load()) handle_window_event(*app, window, event);
}

}  // namespace

shell::AppContext build_context_on_large_stack() {
  std::optional<shell::AppContext> context;
  auto ran = shell::run_on_thread_with_stack(kContextStack, [&context] {
    try {
      context = build_app_context(embedded_front_end());
    } catch (const std::exception&) {
      context.reset();
    }
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack: " + ran.error());
  if (!context) shell::fatal("the generated application context failed during creation", 101);
  return std::move(*context);
}

namespace {

// A later start was turned away: the player wanted to see the radio.
void show_for_second_start(shell::App& app) {
  if (auto shown = set_overlay_visible_impl(app, true); !shown) {
    shell::log_line("[app] showing the radio for a second start failed: " + shown.error());
  }
}

}  // namespace

int app_main(shell::Builder& builder) {
  shell::AppContext context = build_context_on_large_stack();
  if (builder.ask_running_instance_to_quit(context.identifier)) return 0;
  // A second radio on the same profile would share its device token with the first, and the
  // server keeps one session per token: the two would knock each other off for ever.
  if (auto first = builder.claim_single_instance(context.identifier); !first) {
    shell::log_line("[app] cannot tell whether the radio already runs (" + first.error() +
                    "); starting anyway");
  } else if (!*first) {
    shell::log_line("[app] the radio is already running; showing it");
    return 0;
  }
  builder.set_activation_handler(show_for_second_start);
  builder.states().manage(std::make_shared<ToggleShortcut>());
  builder.set_command_handler(handle_invoke);
  builder.set_setup(setup_hook);
  builder.add_window_listener(window_listener);
  builder.set_termination_handler(quit_program);
  if (auto ran = builder.run(std::move(context)); !ran) {
    shell::fatal("error while running the Quenvale radio overlay: " + ran.error());
  }
  return 0;
}

}  // namespace qv
