/*
 * Grants a command only to a local page in the one named window, by exact match against the list.
 */
#include "shell/context.h"

#include <algorithm>

namespace qv::shell {

bool CommandGrants::allows(std::string_view label, std::string_view command, bool local) const {
  if (!local || label != window_label) return false;
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

}  // namespace qv::shell
