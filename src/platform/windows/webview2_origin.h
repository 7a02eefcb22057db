// The application's web origin on WebView2: the http form of the application's scheme. The
// embedded files are served under it and the page's local storage belongs to it, so it never
// changes from one run or version to the next.
#pragma once

#include <string>
#include <string_view>

namespace qv::windows_shell {

inline constexpr std::string_view kAppOrigin = "http://quenvale.localhost";

// Whether `uri` lies under the application's origin.
bool is_app_uri(std::string_view uri);

// The path of an application URI without query and fragment ("/" and "" give "/index.html").
std::string app_path(std::string_view uri);

}  // namespace qv::windows_shell
