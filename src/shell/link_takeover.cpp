#include "shell/link_takeover.h"

namespace qv::shell {

bool takes_over_link(const LinkClick& click) {
  std::string_view u = click.url;
  bool external = u.starts_with("https://") || u.starts_with("http://") ||
                  u.starts_with("mailto:") || u.starts_with("tel:");
  bool wants_new = click.new_window || click.ctrl || click.shift;
  return click.link && external && wants_new && click.button == 1 && !click.meta && !click.alt;
}

}  // namespace qv::shell
