// The backend tests' stand-in for a browser that takes its time to start: given a link, it notes
// "slow-browser-started" beside itself, sleeps 3 s before it first waits for input (which is
// when the system's launcher counts it as started), then writes the link into
// "slow-browser-opened" beside itself and ends.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  std::wstring folder = argv[0];
  folder.resize(folder.find_last_of(L"\\/") + 1);
  std::ofstream(std::filesystem::path(folder + L"slow-browser-started")) << "started";
  Sleep(3000);
  // Waiting for a message marks the program as ready for input.
  SetTimer(nullptr, 0, 100, nullptr);
  MSG message;
  GetMessageW(&message, nullptr, 0, 0);
  const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
  std::string url(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, url.data(), size, nullptr, nullptr);
  std::ofstream(std::filesystem::path(folder + L"slow-browser-opened.part")) << url;
  MoveFileExW((folder + L"slow-browser-opened.part").c_str(),
              (folder + L"slow-browser-opened").c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
