/*
 * Turns a Windows error code into one readable line. The words come first from the system's
 * message tables, then from a table kept here; the HRESULT form of the code is added in each case
 * and stands alone when neither has words.
 */
#include "platform/windows/winhttp_error.h"

#include <winhttp.h>

#include <cstdio>
#include <string_view>

#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// The WinHTTP errors a download meets, and the socket errors that Wine's WinHTTP hands on as
// they are, for a system that has no message for them.
struct Words {
  DWORD code;
  std::string_view text;
};
// No entry has a final full stop, because winhttp_error_text() puts the code in brackets after the
// words. Codes must not repeat: the lookup runs to the end, and a later match would replace an
// earlier one.
constexpr Words kWords[] = {
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in WinHTTP"},
    {ERROR_WINHTTP_INVALID_URL, "The URL is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a recognised protocol"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name could not be resolved"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was cancelled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was ended abnormally"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server's answer is not valid HTTP"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The server's headers are too large"},
    {ERROR_WINHTTP_REDIRECT_FAILED,
     "The redirection failed: it changed the scheme, or there were too many redirections"},
    {ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate is not trusted"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "The secure connection could not be made"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "The certificate was issued by an authority not trusted"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The certificate is for another server name"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "The certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "The certificate has been revoked"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "The certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "The certificate is not for server authentication"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, "The proxy could not be found automatically"},
    {WSAETIMEDOUT, "The connection timed out"},
    {WSAECONNRESET, "The connection was reset by the server"},
    {WSAECONNREFUSED, "The server refused the connection"},
    {WSAECONNABORTED, "The connection was ended on this computer"},
};

// The system's words for `code`, without the line break and full stop that end them.
std::string system_words(DWORD code) {
  // Only codes in WinHTTP's own range are looked up in winhttp.dll: 12029 is, while the socket
  // error 10061 is not.
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  std::string text = shell::system_message(code, winhttp ? L"winhttp.dll" : nullptr);
  // Loops because the ending can be several characters: a full stop, a carriage return and a line
  // feed take three rounds. A message made only of these becomes empty and so falls back to the
  // table.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string winhttp_error_text(DWORD code) {
  std::string text = system_words(code);
  if (text.empty()) {
    for (const Words& words : kWords) {
      if (words.code == code) text = words.text;
    }
  }
  char hresult[16];
  // HRESULT is a signed long, hence the cast for %08lX; 12029 is 0x2EFD and gives "0x80072EFD",
  // ten characters and the final zero, which fit in 16.
  std::snprintf(hresult, sizeof hresult, "0x%08lX",
                static_cast<unsigned long>(HRESULT_FROM_WIN32(code)));
  if (text.empty()) return std::string("error ") + hresult;
  return text + " (" + hresult + ")";
}

}  // namespace qv::windows_shell
