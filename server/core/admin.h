// The "admin" command line of the server: communities, departments, channels, units and
// their keys, and devices. It writes the same database the running server reads; the server
// notices each change within a second.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qv::dispatch {

// `args` are the words after "admin". Returns the process exit code.
int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

inline constexpr const char* kAdminUsage =
    "usage: quenvale-dispatch admin --data DIR [--create] COMMAND ...\n"
    "  (--create starts a new database when DIR has none; without it, none is made)\n"
    "  community-add GID NAME [--icon URL]\n"
    "  department-add GID CODE NAME\n"
    "  channel-add GID FREQ_KHZ NAME [--access open|CODE,CODE...] [--bridged]\n"
    "  channel-remove GID FREQ_KHZ\n"
    "  unit-add GID CALLSIGN [--departments CODE,CODE...] [--dispatcher]   prints the unit key\n"
    "  unit-rekey GID CALLSIGN                                             prints a new key\n"
    "  list [GID]\n"
    "  devices [GID]\n"
    "  revoke DEVICE_ID\n";

}  // namespace qv::dispatch
