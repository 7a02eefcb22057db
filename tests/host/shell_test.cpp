// The shell interface's own logic (argument reader, responder, accelerator parser, state
// registry) and the in-memory shell that the other host tests stand on.
#include <gtest/gtest.h>

#include "shell/accelerator.h"
#include "shell/command.h"
#include "support/fake_shell.h"

namespace qv::shell {
namespace {

using testing::FakeApp;

// Builds a call from the window "main". Its responder drops the answer, as the argument readers
// return their result directly and do not use it.
CommandCall call_with(std::string name, std::string args) {
  return CommandCall{std::move(name), std::move(args), nullptr, "main",
                     Responder([](Result<std::string>) {})};
}

TEST(ArgumentReader, ReadsEachTypeAndRefusesOthers) {
  // "kind" inside r and "dup" are given twice on purpose, to tell the raw reader, which keeps
  // both, from the parsing ones, where the last counts.
  auto call = call_with("cmd", R"({"b":true,"n":3,"f":-0.5,"s":"x\"y","r":{"kind":"key","code":84,)"
                               R"("kind":"x"},"dup":1,"dup":false})");
  EXPECT_EQ(arg_bool(call, "b"), true);
  EXPECT_EQ(arg_number(call, "n"), 3.0);
  EXPECT_EQ(arg_number(call, "f"), -0.5);
  EXPECT_EQ(arg_string(call, "s"), "x\"y");
  // Raw text keeps order and duplicates as written.
  EXPECT_EQ(arg_raw(call, "r"), R"({"kind":"key","code":84,"kind":"x"})");
  // The last of two equal keys counts.
  EXPECT_EQ(arg_bool(call, "dup"), false);

  struct Bad {
    const char* key;
    // The readers return different types, so the lambdas below bring them to this one signature.
    // They capture nothing, which is what lets them convert to a plain function pointer.
    Result<bool> (*read)(const CommandCall&, std::string_view);
  };
  auto as_bool = [](const CommandCall& c, std::string_view k) { return arg_bool(c, k); };
  auto number_ok = [](const CommandCall& c, std::string_view k) -> Result<bool> {
    auto r = arg_number(c, k);
    if (!r) return error(r.error());
    return true;
  };
  auto string_ok = [](const CommandCall& c, std::string_view k) -> Result<bool> {
    auto r = arg_string(c, k);
    if (!r) return error(r.error());
    return true;
  };
  // Nothing is converted between types: the number 3 is refused as a bool and as a string. A
  // missing key is reported with the same opening words as a wrong type.
  for (Bad bad : {Bad{"s", as_bool}, Bad{"n", as_bool}, Bad{"missing", as_bool},
                  Bad{"s", number_ok}, Bad{"b", number_ok}, Bad{"n", string_ok}}) {
    auto r = bad.read(call, bad.key);
    ASSERT_FALSE(r) << bad.key;
    EXPECT_TRUE(
        r.error().starts_with("invalid args `" + std::string(bad.key) + "` for command `cmd`: "))
        << r.error();
  }
}

TEST(ArgumentReader, RefusesArgumentsThatAreNoObjectAndAWindowlessCaller) {
  // An array, null, a cut-off object and no text at all give an error result; an exception from
  // the JSON parser would fail the test.
  for (const char* text : {"[1]", "null", "{", ""}) {
    EXPECT_FALSE(arg_bool(call_with("c", text), "enabled")) << text;
  }
  auto call = call_with("set_click_through", R"({"enabled":true})");
  EXPECT_EQ(arg_window(call), "main");
  call.window_label.reset();
  ASSERT_FALSE(arg_window(call));
  EXPECT_TRUE(arg_window(call).error().find("set_click_through") != std::string::npos);
}

TEST(Responder, AnswersOnceAcrossCopiesAndThreads) {
  // Atomic, because the callback runs on whichever thread resolves first.
  std::atomic<int> answers{0};
  Responder responder([&](Result<std::string>) { ++answers; });
  Responder copy = responder;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Odd threads answer through the copy and even ones through the original, four each, so the
    // single answer has to be settled between the two objects as well as between threads.
    threads.emplace_back([&, i] { (i % 2 ? copy : responder).resolve("null"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(responder.answered());
}

TEST(Accelerator, EquivalentSpellingsGiveEqualCombinations) {
  auto a = parse_accelerator("CommandOrControl+Shift+R");
  // Letter case and blanks around the parts do not matter, and R is short for KeyR.
  auto b = parse_accelerator(" ctrl + SHIFT + r ");
  auto c = parse_accelerator("Control+Shift+KeyR");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_EQ(a->key, "KeyR");
  // CommandOrControl counts as Control here.
  EXPECT_EQ(a->modifiers, mod_control | mod_shift);
  auto d = parse_accelerator("Alt+Shift+R");
  ASSERT_TRUE(d);
  EXPECT_NE(a->id(), d->id());

  struct Case {
    const char* text;
    const char* key;
  };
  // A modifier is not required, and short key names become full ones: ` gives Backquote, 1 gives
  // Digit1, Esc gives Escape.
  for (Case ok : {Case{"F5", "F5"}, Case{"Super+F24", "F24"}, Case{"Alt+Space", "Space"},
                  Case{"Shift+`", "Backquote"}, Case{"Ctrl+1", "Digit1"}, Case{"Esc", "Escape"},
                  Case{"Option+ArrowUp", "ArrowUp"}}) {
    auto r = parse_accelerator(ok.text);
    ASSERT_TRUE(r) << ok.text << ": " << r.error();
    EXPECT_EQ(r->key, ok.key);
  }
  // A combination needs exactly one key, placed last. Refused are a missing key, a key before its
  // modifier, an empty part (Ctrl++R), two keys, a repeated modifier in any letter case, and F0
  // and F25, although F24 is accepted above.
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "R+Ctrl", "Ctrl++R", "Ctrl+F25", "F0",
                          "Ctrl+Shift+NoSuchKey", "A+B", "Shift+shift+R"}) {
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  }
  // Two names for one modifier count as a repeat, and the message quotes the second one.
  EXPECT_EQ(parse_accelerator("CommandOrControl+Ctrl+R").error(), "modifier Ctrl is given twice");
  // Ten thousand times "Ctrl+" is 50000 characters. The repeated modifier would be an error too,
  // so getting the length message shows that the length is checked before the parts.
  std::string repeated;
  while (repeated.size() < 50000) repeated += "Ctrl+";
  EXPECT_EQ(parse_accelerator(repeated + "R").error(), "accelerator is longer than 100 characters");
  // A long but proper combination has 51 characters and stays well below the limit of 100.
  EXPECT_TRUE(parse_accelerator("CommandOrControl+Shift+Alt+Super+MediaTrackPrevious"));
}

TEST(StateRegistry, LooksUpByType) {
  StateRegistry registry;
  struct Counter {
    int n = 0;
  };
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  registry.manage(std::make_shared<Counter>());
  registry.get<Counter>().n = 5;
  EXPECT_EQ(registry.try_get<Counter>()->n, 5);
  // The second registration ends the process, so gtest runs it in a child process and looks for
  // the message in its error output.
  EXPECT_EXIT(registry.manage(std::make_shared<Counter>()), ::testing::ExitedWithCode(1),
              "already being managed");
}

TEST(FakeShell, RecordsRequestsAndFailsOnDemand) {
  FakeApp app;
  auto w = app.get_window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(app.get_window("other"), nullptr);
  ASSERT_TRUE(w->hide());
  EXPECT_EQ(w->is_visible(), false);
  app.fail("window.show", "no display");
  EXPECT_EQ(w->show(), Status(error("no display")));
  EXPECT_EQ(w->is_visible(), false);
  app.succeed("window.show");
  EXPECT_TRUE(w->show());
  // The failed request is counted as well: one refused, one successful.
  EXPECT_EQ(app.count_calls("window.show main"), 2u);

  ASSERT_TRUE(app.emit("ptt://press", R"({"kind":"key","code":84})"));
  ASSERT_TRUE(app.emit_to("main", "settings://changed", "{}"));
  // An event sent to all windows is recorded with an empty label, one sent to a single window with
  // that window's label.
  EXPECT_EQ(app.events(),
            (std::vector<testing::EmittedEvent>{{"", "ptt://press", R"({"kind":"key","code":84})"},
                                                {"main", "settings://changed", "{}"}}));
}

TEST(FakeShell, MainQueueRunsAtOnceOnMainAndWaitsElsewhere) {
  FakeApp app;
  int ran = 0;
  // Already on the main thread, the job runs inside post_main, so its effect is visible on the
  // next line.
  ASSERT_TRUE(app.post_main([&] { ++ran; }));
  EXPECT_EQ(ran, 1);

  std::atomic<bool> answered{false};
  std::thread other([&] {
    auto r = app.ask_main([&] { return app.is_main_thread(); });
    answered = r.has_value() && *r;
  });
  // The other thread waits in ask_main for the main queue, so the queue must be pumped before
  // join(); joining first would leave both threads waiting for each other.
  EXPECT_TRUE(app.pump_main_until([&] { return answered.load(); }));
  other.join();

  app.fail("main_queue", "event loop gone");
  // A refused job is not kept for later: `ran` stays at 1.
  EXPECT_FALSE(app.post_main([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(FakeShell, DeliversTrayClicksShortcutsAndRawInput) {
  FakeApp app;
  auto lock_item = app.create_check_menu_item("lock", "Lock position", false);
  auto menu = app.create_menu({*lock_item});
  std::vector<std::string> clicks;
  ASSERT_TRUE(app.create_tray({"overlay-tray", "Quenvale Radio", *menu, std::nullopt,
                               [&](App&, const std::string& id) { clicks.push_back(id); }}));
  EXPECT_TRUE(app.click_tray("lock"));
  // The fake flips the check mark itself on a click; the handler here only notes the id.
  EXPECT_TRUE(app.menu_item("lock")->checked);
  EXPECT_EQ(clicks, std::vector<std::string>{"lock"});

  auto shortcut = parse_accelerator("Ctrl+Shift+R");
  int presses = 0;
  ASSERT_TRUE(app.global_shortcuts().register_shortcut(
      *shortcut,
      [&](App&, const Shortcut&, ShortcutState s) { presses += s == ShortcutState::pressed; }));
  EXPECT_TRUE(app.press_shortcut(*shortcut));
  EXPECT_TRUE(app.press_shortcut(*shortcut, ShortcutState::released));
  EXPECT_EQ(presses, 1);

  struct Sink : RawInputSink {
    std::vector<uint16_t> keys;
    void on_keyboard(const RawKeyboard& r) override { keys.push_back(r.vkey); }
    void on_mouse(const RawMouse&) override {}
  } sink;
  // run() keeps its thread until stop() is called, so it needs one of its own. It refers to sink,
  // which must outlive the join below.
  std::thread reader([&] { EXPECT_TRUE(app.raw_input().run(sink)); });
  EXPECT_TRUE(app.raw.deliver(RawKeyboard{0x14, 0, 84}));
  app.raw_input().stop();
  reader.join();
  // Read only after join(), so the reader is finished with the list. The 84 is the record's third
  // value, not the 0x14 in front.
  EXPECT_EQ(sink.keys, std::vector<uint16_t>{84});
}

}  // namespace
}  // namespace qv::shell
