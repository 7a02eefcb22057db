// The backend tests' program: the Windows shell running for real (message loop, overlay window,
// tray, hot keys, raw input) with the host's window-event handler, and the tests on a thread of
// their own while the main thread serves the loop. The window has no page: the web view is
// tested on its own.
//
// With "--restart-probe FILE" the program instead notes its process id in FILE and, the first
// time, puts an icon in the notification area, notes the icon's window in FILE.tray and restarts
// itself through the shell; the second time it ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "desktop.h"
#include "shell/log.h"
#include "window/overlay.h"
#include "window/toggle_shortcut.h"

namespace qv::wintest {
namespace {

shell::App* g_app = nullptr;

shell::AppContext test_context() {
  shell::AppContext context;
  context.product_name = "Quenvale Radio Test";
  context.version = "0.6.0";
  context.identifier = "org.quenvale.radio.wintest";
  context.window = shell::WindowConfig{
      .label = "main",
      .title = "Quenvale Radio",
      .url = "/index.html",
      .width = 240,
      .height = 660,
      .resizable = false,
      .maximizable = false,
      .minimizable = false,
      .closable = true,
      .visible = true,
      .focus_on_create = false,
      .transparent = true,
      .decorations = false,
      .shadow = false,
      .always_on_top = true,
      .skip_taskbar = true,
  };
  return context;
}

shell::Status restart_probe(shell::App& app, const std::string& file) {
  std::ifstream in(file);
  std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream(file, std::ios::app) << GetCurrentProcessId() << "\n";
  if (seen.empty()) {
    auto quit = app.create_menu_item("quit", "Quit");
    if (!quit) return shell::error(quit.error());
    auto menu = app.create_menu({*quit});
    if (!menu) return shell::error(menu.error());
    auto tray = app.create_tray(
        shell::TrayConfig{"overlay-tray", "Quenvale Radio", *menu, std::nullopt, nullptr});
    if (!tray) return shell::error(tray.error());
    // The icons' window of this process (the tests' own process has one of its own).
    HWND owner = nullptr;
    DWORD process = 0;
    while ((owner = FindWindowExW(nullptr, owner, L"QuenvaleRadioTray", nullptr)) != nullptr) {
      GetWindowThreadProcessId(owner, &process);
      if (process == GetCurrentProcessId()) break;
    }
    std::ofstream(file + ".tray") << reinterpret_cast<uintptr_t>(owner) << "\n";
    app.process().restart();
  } else {
    app.exit(0);
  }
  return {};
}

}  // namespace

shell::App& app() {
  return *g_app;
}

HWND overlay() {
  auto window = g_app->get_window("main");
  const shell::NativeHandle handle = window ? window->native_handle().value_or(0) : 0;
  return reinterpret_cast<HWND>(handle);
}

}  // namespace qv::wintest

int main(int argc, char** argv) {
  using namespace qv;
  std::string probe;
  if (argc == 3 && std::string(argv[1]) == "--restart-probe") probe = argv[2];
  if (probe.empty()) ::testing::InitGoogleTest(&argc, argv);
  // Under Wine the first thread of a process to end loads the unwinder (libgcc_s) under the
  // dynamic loader's lock. Where that first end is a thread killed as the process ends, the
  // lock can stay with the dead thread, and the process's own exit waits for it until wineserver
  // kills the process (status 137, in about one run in 25 of a short test). A thread ended here,
  // before anything else runs, has that load done early.
  std::thread([] {}).join();
  auto builder = shell::make_builder();
  builder->states().manage(std::make_shared<ToggleShortcut>());
  builder->add_window_listener([](shell::Window& window, shell::WindowEvent& event) {
    handle_window_event(*wintest::g_app, window, event);
  });
  builder->set_setup([probe](shell::App& app) -> shell::Status {
    wintest::g_app = &app;
    if (!probe.empty()) return wintest::restart_probe(app, probe);
    std::thread([&app] { app.exit(RUN_ALL_TESTS()); }).detach();
    return {};
  });
  auto ran = builder->run(wintest::test_context());
  shell::fatal("the shell did not run: " + ran.error());
}
