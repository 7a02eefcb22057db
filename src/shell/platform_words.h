// Texts that name the desktop platform, each in the words of the platform the host is built
// for, so that a Linux build never speaks of Windows. The README lists them side by side.
#pragma once

namespace qv::shell {

#ifdef _WIN32
inline constexpr const char* kAutostartLabel = "Start with Windows";
inline constexpr const char* kRaiseTopmostCall = "SetWindowPos(HWND_TOPMOST)";
inline constexpr const char* kNativeHandleName = "hwnd";
inline constexpr const char* kWebViewLogTag = "[webview2]";
inline constexpr const char* kHandledUnavailable =
    " (runtime predates ICoreWebView2PermissionRequestedEventArgs2)";
#else
inline constexpr const char* kAutostartLabel = "Start at login";
inline constexpr const char* kRaiseTopmostCall = "raise above others (_NET_WM_STATE_ABOVE)";
inline constexpr const char* kNativeHandleName = "X window id";
inline constexpr const char* kWebViewLogTag = "[webkitgtk]";
inline constexpr const char* kHandledUnavailable = "";
#endif

}  // namespace qv::shell
