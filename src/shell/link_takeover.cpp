/*
 * Judges a click by its address, button and modifier keys, and hands a matching one to the app's
 * opener; a failure is logged before `done` hears of it.
 */
#include "shell/link_takeover.h"

#include "shell/log.h"
#include "shell/services.h"
#include "shell/shell_commands.h"

namespace qv::shell {

bool takes_over_link(const LinkClick& click) {
  bool external = opens_externally(click.url);
  bool wants_new = click.new_window || click.ctrl || click.shift;
  return click.link && external && wants_new && click.button == 1 && !click.meta && !click.alt;
}

void open_outside(App& app, const std::string& url, std::function<void(Status)> done) {
  // The lambda holds its own `url` and `done`, so it may run after this function has returned.
  app.opener().open_url(url, [url, done = std::move(done)](Status opened) {
    if (!opened) {
      log_line("[opener] could not open " + url + " (" + opened.error() +
               "): open it in a browser");
    }
    if (done) done(opened);
  });
}

void take_over_link(App& app, const LinkClick& click) {
  if (takes_over_link(click)) open_outside(app, std::string(click.url));
}

}  // namespace qv::shell
