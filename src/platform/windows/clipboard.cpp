/*
 * Puts text on the clipboard: the text is converted on the caller's thread, then the main thread
 * fills a memory block and only afterwards opens the clipboard, which keeps other programs out for
 * less time.
 */
#include "platform/windows/clipboard.h"

#include <cstring>
#include <thread>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// Another program may hold the clipboard open for a moment: a few tries, 10 ms apart.
bool open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

shell::Status write_unicode_text(HWND owner, const std::wstring& text) {
  // Bytes with the terminating null, which CF_UNICODETEXT needs: "abc" takes (3 + 1) * 2 = 8.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return shell::error("GlobalAlloc failed: " + last_error_text());
  void* target = GlobalLock(memory);
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  if (!open_clipboard(owner)) {
    // The error text is read before the clean-up calls, which could replace it. Until
    // SetClipboardData succeeds the block is still this function's to free.
    std::string why = last_error_text();
    GlobalFree(memory);
    return shell::error("OpenClipboard failed: " + why);
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    std::string why = last_error_text();
    CloseClipboard();
    GlobalFree(memory);
    return shell::error("SetClipboardData failed: " + why);
  }
  // The clipboard owns the memory from here on.
  CloseClipboard();
  return {};
}

}  // namespace

shell::Status Win32Clipboard::write_text(const std::string& text) {
  std::wstring wide = shell::to_utf16_lossy(text);
  auto done = app_.ask_main([&] { return write_unicode_text(owner_, wide); });
  // Two results are nested: `done` tells whether the main thread could be asked, `*done` whether
  // the write itself worked.
  if (!done) return shell::error(done.error());
  return *done;
}

}  // namespace qv::windows_shell
