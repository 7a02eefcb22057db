#include "main/quit.h"

#include "ptt/raw_input_thread.h"
#include "window/position.h"

namespace qv {

void quit_program(shell::App& app) {
  save_window_position(app);
  ptt::stop_rawinput_thread(app);
  app.exit(0);
}

}  // namespace qv
