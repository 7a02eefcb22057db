// The WebView2 loader: WebView2Loader.dll from the executable's folder, loaded at run time, and
// its one entry point the shell uses. A test loader of the same name drops in beside a test
// program.
#pragma once

#include <string>

#include "platform/windows/webview2_sdk.h"
#include "shell/result.h"

namespace qv::windows_shell {

using CreateEnvironmentFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);

inline constexpr const wchar_t* kLoaderFileName = L"WebView2Loader.dll";

// CreateCoreWebView2EnvironmentWithOptions of the loader beside the executable; the error
// names the loader and the system's reason.
shell::Result<CreateEnvironmentFn> load_webview2_loader();

}  // namespace qv::windows_shell
