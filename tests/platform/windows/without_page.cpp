// The backend tests' overlay window runs without a page.
#include "platform/windows/page.h"

namespace qv::windows_shell {

shell::Result<std::unique_ptr<Page>> create_page(shell::App&, const shell::AppContext&,
                                                 const shell::CommandHandler&, const std::string&,
                                                 HWND) {
  return std::unique_ptr<Page>();
}

}  // namespace qv::windows_shell
