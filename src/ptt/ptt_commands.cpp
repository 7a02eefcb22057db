/*
 * Passes the enable and capture switches to the app's shared talk-key state, and builds the JSON
 * text that answers the binding and catalogue queries.
 */
#include "ptt/ptt_commands.h"

namespace qv::ptt {

void set_ptt_enabled(shell::App& app, bool enabled) {
  ptt_state(app).set_enabled(enabled);
}

void set_ptt_capture_mode(shell::App& app, bool enabled) {
  ptt_state(app).set_capture_mode(enabled);
}

std::string get_ptt_binding(shell::App& app) {
  auto b = ptt_state(app).binding();
  return b ? binding_json(*b) : "null";
}

std::string get_ptt_catalog() {
  std::string out = "[";
  for (size_t i = 0; i < kPttCatalog.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"binding\":";
    write_binding_json(kPttCatalog[i].binding, out);
    out += ",\"label\":";
    // The JSON library adds the quotes and escapes, so the single-backslash label comes out as two
    // backslashes.
    out += nlohmann::json(std::string(kPttCatalog[i].label)).dump();
    out += '}';
  }
  return out + "]";
}

}  // namespace qv::ptt
