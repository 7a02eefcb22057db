// The application's web origin: the embedded files are served under it and the page's local
// storage belongs to it, so it never changes from one run or version to the next. WebKitGTK
// serves it under a scheme of the application's own; WebView2 under the http form of that
// scheme.
#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "http://quenvale.localhost";
#else
inline constexpr const char* kAppScheme = "quenvale";
inline constexpr std::string_view kAppOrigin = "quenvale://localhost";
#endif

// Whether `uri` lies under the application's origin.
bool is_app_uri(std::string_view uri);

// The path of an application URI without query and fragment ("/" and "" give "/index.html").
std::string app_path(std::string_view uri);

}  // namespace qv::shell
