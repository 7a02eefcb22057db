#include "main/quit.h"

#include "ptt/raw_input_thread.h"
#include "shell/log.h"
#include "window/position.h"

namespace qv {

void quit_program(shell::App& app) {
  // The last save of the place: a failure is told, since no later move saves it again.
  if (auto saved = write_window_position(app); !saved) {
    shell::log_line("[window] saving the position at quit failed: " + saved.error());
  }
  ptt::stop_rawinput_thread(app);
  app.exit(0);
}

}  // namespace qv
