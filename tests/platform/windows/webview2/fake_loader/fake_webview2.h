// The test loader's control interface: a WebView2Loader.dll of the tests' own whose environment,
// controller, web view, profile and event arguments are objects of its own implementing the
// SDK's interfaces. It records what the host asks of them as journal lines and lets a test raise
// what the runtime would, one command line at a time. Only plain C data crosses the boundary (the
// DLL and the test program each carry their own C++ run time).
//
// Journal lines (values with line breaks written as \r and \n):
//   environment folder=<user-data folder> args=<the browser-argument variable>
//     options=<null|given>
//   controller parent=<hwnd in hex>
//   background <a> <r> <g> <b>
//   bounds <left> <top> <right> <bottom>
//   visible <0|1>
//   setting <name> <0|1>
//   script <text>
//   filter <uri> <context>
//   handler <event>
//   navigate <uri>
//   post <json>
//   clear <kinds in hex>
//   closed
//   response <status> <reason> size=<bytes> fnv=<FNV-1a of the body, hex> headers=<text>
//   response none
//   permission kind=<n> state=<n> handled=<0|1> hr=<hex>
//   navigation <uri> cancel=<0|1>
//   new-window <uri> handled=<0|1>
//   certificate <uri> action=<n>
//
// Commands:
//   set environment_hr <hex>       the environment's completion fails with this code
//   set environment_call_hr <hex>  CreateCoreWebView2EnvironmentWithOptions itself fails
//   set controller2 absent         no ICoreWebView2Controller2
//   set view_level <n>             the web view offers up to ICoreWebView2_<n>
//   set args2 absent               no ICoreWebView2PermissionRequestedEventArgs2
//   set profile2 absent            no ICoreWebView2Profile2
//   set clear ok|never|<hex>       ClearBrowsingData completes, never completes, or fails
//   message <source uri> <json>    the page posts a web message
//   request <uri>                  the page asks for a resource
//   permission <kind>              the page asks for a permission (its kind's number)
//   navigation <uri> <user 0|1>    a navigation starts
//   new-window <uri> <user 0|1>    the page asks for a new window
//   certificate <uri> <pem file>   a server's certificate is not trusted by the system
//
// With QV_FAKE_WEBVIEW2_JOURNAL set, every journal line is also appended to that file; with
// QV_FAKE_WEBVIEW2_COMMANDS set, command lines appended to that file are carried out on the
// thread that created the environment (polled every 50 ms).
#pragma once

#ifdef QV_FAKE_WEBVIEW2_BUILD
#define QV_FAKE_API extern "C" __declspec(dllexport)
#else
#define QV_FAKE_API extern "C" __declspec(dllimport)
#endif

// Carries out one command on the calling thread; events reach the host's handlers at once.
// Returns 0, or -1 for a command it does not know.
QV_FAKE_API int fake_webview2_command(const char* line);
// Copies the journal (lines ending in "\n") into `buffer` and returns its whole length.
QV_FAKE_API int fake_webview2_journal(char* buffer, int size);
// Forgets the journal and every setting.
QV_FAKE_API void fake_webview2_reset();
