#include "platform/windows/https_get.h"

#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/windows/win32_error.h"
#include "platform/windows/winhttp_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

struct CloseInternet {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

// Finding the server, connecting and sending; a read waits one stall window (TransferLimits).
constexpr int kTimeoutMs = 30000;

shell::Result<shell::HttpAnswer> failed(std::string_view why) {
  return shell::error("update request failed: " + std::string(why));
}

// Whether a read failed for want of anything to read: WinHTTP's time-out, or under Wine the
// socket's, handed on as it is.
bool timed_out() {
  const DWORD code = GetLastError();
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

shell::Result<shell::HttpAnswer> failed_call(const char* call) {
  return failed(std::string(call) + ": " + winhttp_error_text(GetLastError()));
}

// The base64 of the certificate that the server presented on `request`'s connection.
shell::Result<std::string> server_certificate(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    return shell::error("the server's certificate is unknown: " + last_error_text());
  }
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  std::string text;
  if (CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, flags, nullptr,
                           &length)) {
    text.resize(length);
    if (CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, flags,
                             text.data(), &length)) {
      text.resize(length);
    } else {
      text.clear();
    }
  }
  CertFreeCertificateContext(certificate);
  return text;
}

// The number in the answer's Content-Length header (a number too large to hold counts as the
// largest), or none without one.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof(text);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX)) {
    // A header longer than the buffer is a number larger than any limit.
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return UINT64_MAX;
    return std::nullopt;
  }
  wchar_t* end = nullptr;
  const unsigned long long length = wcstoull(text, &end, 10);
  if (end == text || *end != L'\0' || text[0] == L'-') return std::nullopt;
  return length;
}

}  // namespace

shell::Result<shell::HttpAnswer> https_get(const std::string& url,
                                           const shell::TransferLimits& limits,
                                           const std::string& trusted_loopback) {
  using Clock = shell::TransferWatch::Clock;
  shell::TransferWatch watch(limits, Clock::now());
  std::wstring wide = shell::to_utf16_lossy(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) {
    return shell::error("malformed update url " + url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    return shell::error("refusing a non-https update url");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool loopback_trusted = !trusted_loopback.empty() && host == L"127.0.0.1";

  // The proxy the user set in Windows' settings (or found by discovery) is followed; a system
  // older than Windows 8.1 knows only the machine-wide WinHTTP proxy.
  Internet session(WinHttpOpen(L"Quenvale Radio", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session && GetLastError() == ERROR_INVALID_PARAMETER) {
    session.reset(WinHttpOpen(L"Quenvale Radio", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return failed_call("WinHttpOpen");
  const int read_timeout = static_cast<int>(limits.stall_window.count());
  WinHttpSetTimeouts(session.get(), kTimeoutMs, kTimeoutMs, kTimeoutMs, read_timeout);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed_call("WinHttpConnect");
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE));
  if (!request) return failed_call("WinHttpOpenRequest");
  if (loopback_trusted) {
    // The trusted certificate is self-made: the system's checks of its issuer, name and dates
    // give way to the comparison with it below, on this request alone.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
      return failed_call("WinHttpSetOption");
    }
  }
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0)) {
    return failed_call("WinHttpSendRequest");
  }
  if (loopback_trusted) {
    auto presented = server_certificate(request.get());
    if (!presented) return failed(presented.error());
    if (*presented != trusted_loopback) {
      return failed("the server's certificate is not the trusted loopback certificate");
    }
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed_call("WinHttpReceiveResponse");

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed_call("WinHttpQueryHeaders");
  }
  if (auto length = content_length(request.get())) {
    if (auto fits = watch.announced(*length); !fits) return failed(fits.error());
  }
  shell::HttpAnswer answer{static_cast<int>(status), {}};
  char buffer[64 * 1024];
  for (;;) {
    // Waits until some of the body has come (at most one stall window), then takes what came.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      if (timed_out()) return failed(watch.stalled());
      return failed_call("WinHttpQueryDataAvailable");
    }
    if (available == 0) break;
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer, std::min<DWORD>(available, sizeof(buffer)),
                         &read)) {
      if (timed_out()) return failed(watch.stalled());
      return failed_call("WinHttpReadData");
    }
    if (read == 0) break;
    if (auto kept = watch.take(answer.body, std::string_view(buffer, read), Clock::now()); !kept) {
      return failed(kept.error());
    }
  }
  if (auto whole = watch.finished(); !whole) return failed(whole.error());
  return answer;
}

}  // namespace qv::windows_shell
