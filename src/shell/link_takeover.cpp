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

Status open_outside(App& app, const std::string& url) {
  auto opened = app.opener().open_url(url);
  if (!opened)
    log_line("[opener] could not open " + url + " (" + opened.error() + "): open it in a browser");
  return opened;
}

void take_over_link(App& app, const LinkClick& click) {
  if (takes_over_link(click)) (void)open_outside(app, std::string(click.url));
}

}  // namespace qv::shell
