/*
 * Converts text between UTF-8 and UTF-16 with the system's own functions and fetches the messages
 * for error codes. The strict and lossy conversions share one helper for each direction and differ
 * in the flag they pass and in how they report failure: none, or an empty text. Messages arrive as
 * UTF-16 and take the lossy way out, so an odd character does not cost the whole message.
 */
#include "shell/wide_text.h"

#ifdef _WIN32

#include <windows.h>

namespace qv::shell {
namespace {

// The conversions with the system's flags: the strict ones refuse invalid input, the lossy ones
// replace it.
std::optional<std::wstring> widen(std::string_view text, DWORD flags) {
  // The system call fails on a length of zero, which would make empty text look invalid.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // The first call has no buffer and only returns the length needed; the second fills a string of
  // that size. As the size is passed explicitly, `text` needs no closing null and none is counted.
  const int length = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> narrow(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  // Zero means failure, which under the strict flag includes an unpaired surrogate.
  if (length <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::wstring> to_utf16(std::string_view text) {
  return widen(text, MB_ERR_INVALID_CHARS);
}

std::optional<std::string> to_utf8(std::wstring_view text) {
  return narrow(text, WC_ERR_INVALID_CHARS);
}

std::wstring to_utf16_lossy(std::string_view text) {
  return widen(text, 0).value_or(std::wstring());
}

std::string to_utf8_lossy(std::wstring_view text) {
  return narrow(text, 0).value_or(std::string());
}

std::string system_message(unsigned long code, const wchar_t* module) {
  HMODULE source = module != nullptr ? GetModuleHandleW(module) : nullptr;
  // A DLL that is not loaded gives an empty text; the system's table is not tried in its place.
  if (module != nullptr && source == nullptr) return {};
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address in `buffer`, hence the cast, and
  // LocalFree must release it. Since no arguments are passed, inserts such as %1 have to stay as
  // they are.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
          (source != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM),
      source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // On failure the pointer is still null and the length 0, which makes an empty message.
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  // The system's messages end with a line break (and sometimes a space).
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return to_utf8_lossy(message);
}

std::string windows_error_text(unsigned long code) {
  const std::string code_text = "(error " + std::to_string(code) + ")";
  const std::string message = system_message(code);
  // For a code without a message the result is just "(error 5)", with no leading space.
  if (message.empty()) return code_text;
  return message + " " + code_text;
}

}  // namespace qv::shell

#endif
