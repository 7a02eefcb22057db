#include "shell/link_takeover.h"

#include "shell/shell_commands.h"

namespace qv::shell {

bool takes_over_link(const LinkClick& click) {
  bool external = opens_externally(click.url);
  bool wants_new = click.new_window || click.ctrl || click.shift;
  return click.link && external && wants_new && click.button == 1 && !click.meta && !click.alt;
}

}  // namespace qv::shell
