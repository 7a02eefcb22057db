// Follows the sound server's record streams of the overlay's own web engine. When the server
// moves them to another source (the player's sound settings, a device reloaded), the web
// engine keeps the track as it was and the page cannot tell; this watch tells it the new
// source's description with the "microphone://moved" event, and a move off a source that went
// away with "microphone://gone". The Windows shell has no such
// watch: WebView2's engine follows its audio devices itself.
#pragma once

#include <memory>

#include "shell/app.h"

namespace qv::linux_shell {

class RecordStreamWatch {
 public:
  // Connects to the sound server on the main loop's context (main thread); the connection's
  // work and the events run there. Without a sound server it logs once and does nothing.
  static std::unique_ptr<RecordStreamWatch> start(shell::App& app);
  ~RecordStreamWatch();

  RecordStreamWatch(const RecordStreamWatch&) = delete;
  RecordStreamWatch& operator=(const RecordStreamWatch&) = delete;

  struct Connection;

 private:
  explicit RecordStreamWatch(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace qv::linux_shell
