/*
 * Checks a push-to-talk binding in each of its forms: read from JSON text or from a parsed value,
 * checked for range, written back as JSON, and packed into one 64-bit number. Reading and range
 * are separate steps: the reader takes any unsigned 32-bit code, and `check_binding_range` then
 * refuses what cannot be installed. The reader's refusals are matched by a part of their text.
 */
#include "ptt/binding.h"
#include "shell/json_text.h"

#include <gtest/gtest.h>

namespace qv::ptt {
namespace {

// One input and what reading it must give. An empty `error_part` is found in any text, so such a
// row would check only that the input is refused.
struct ReadCase {
  const char* text;
  std::optional<Binding> binding;  // none: refused
  const char* error_part = "";     // a part of the refusal text
};

// Every case is read from raw text (members in order, duplicates kept); the cases without
// duplicates are also read from an already parsed value.
TEST(BindingReader, ReadsTextAndParsedValuesAlike) {
  // An object may hold its members in either order, and unknown ones are skipped; an array must be
  // exactly kind, then code. 4294967295 is the largest code that fits 32 bits, and 4294967296 is
  // refused. `-0` is taken for a floating point number and refused by its type, while `-1` is
  // refused by its value. Key 0 and mouse button 3 are read here although the range check refuses
  // them.
  const ReadCase cases[] = {
      {R"({"kind":"key","code":84})", Binding{BindingKind::key, 84}},
      {R"({"code":84,"kind":"key"})", Binding{BindingKind::key, 84}},
      {R"({"label":"T","kind":"mouse","x":[1,{}],"code":2})", Binding{BindingKind::mouse, 2}},
      {R"(["mouse",2])", Binding{BindingKind::mouse, 2}},
      {R"(["mouse"])", std::nullopt, "invalid length 1, expected adjacently tagged enum Binding"},
      {R"([])", std::nullopt, "invalid length 0, expected adjacently tagged enum Binding"},
      {R"(["mouse",2,0])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([2,"mouse"])", std::nullopt, "expected variant identifier"},
      {R"({"kind":"Key","code":84})", std::nullopt, "unknown variant `Key`"},
      {R"({"kind":"key","code":84.0})", std::nullopt, "invalid type: floating point `84.0`"},
      {R"({"kind":"key","code":-1})", std::nullopt, "invalid value: integer `-1`"},
      {R"({"kind":"key","code":-0})", std::nullopt, "invalid type: floating point `-0.0`"},
      {R"({"kind":"key","code":4294967296})", std::nullopt, "invalid value"},
      {R"({"kind":"key","code":4294967295})", Binding{BindingKind::key, 4294967295u}},
      {R"({"kind":"key","code":"84"})", std::nullopt, "invalid type: string"},
      {R"({"kind":"key"})", std::nullopt, "missing field `code`"},
      {R"({"code":84})", std::nullopt, "missing field `kind`"},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"({"kind":1,"code":84})", std::nullopt, "expected variant identifier"},
      {"null", std::nullopt, "invalid type: null, expected adjacently tagged enum Binding"},
      {R"("T")", std::nullopt, "invalid type: string \"T\""},
      {"true", std::nullopt, "expected adjacently tagged enum Binding"},
      {R"({"kind":"key","code":0})", Binding{BindingKind::key, 0}},
      {R"({"kind":"mouse","code":3})", Binding{BindingKind::mouse, 3}},
  };
  for (const auto& c : cases) {
    // Both ways in must agree on the verdict and on the wording of the refusal.
    for (bool from_text : {true, false}) {
      auto got = from_text ? binding_from_json_text(c.text)
                           : binding_from_json_value(shell::parse_json(c.text));
      if (c.binding) {
        // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
        // binding after a refusal.
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, *c.binding) << c.text;
      } else {
        ASSERT_FALSE(got) << c.text;
        EXPECT_NE(got.error().find(c.error_part), std::string::npos)
            << c.text << " gave " << got.error();
      }
    }
  }
}

// Duplicates only exist in text: a parsed object has one value per key.
TEST(BindingReader, RefusesDuplicatesInTextInTheirOrder) {
  // A repeat is reported as soon as it is met, next to the first or after the other member. In the
  // third row `code` repeats while `kind` is still to come.
  const ReadCase cases[] = {
      {R"({"kind":"key","code":84,"kind":"mouse"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"key","kind":"mouse","code":1})", std::nullopt, "duplicate field `kind`"},
      {R"({"code":84,"code":85,"kind":"key"})", std::nullopt, "duplicate field `code`"},
      {R"({"code":1,"kind":"mouse","code":2})", std::nullopt, "duplicate field `code`"},
      // The bad variant is read before the duplicate is seen.
      {R"({"kind":"Key","kind":"key","code":1})", std::nullopt, "unknown variant"},
  };
  for (const auto& c : cases) {
    auto got = binding_from_json_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
  }
}

// Tests the limits from both sides: keys run from 1 to 255, with 0 and 256 refused; mouse buttons
// are 1 and 2, with 0 and 3 refused.
TEST(BindingRange, AcceptsInstallableCodesOnly) {
  EXPECT_TRUE(check_binding_range({BindingKind::key, 1}));
  EXPECT_TRUE(check_binding_range({BindingKind::key, 16}));
  EXPECT_TRUE(check_binding_range({BindingKind::key, 255}));
  EXPECT_TRUE(check_binding_range({BindingKind::mouse, 1}));
  EXPECT_TRUE(check_binding_range({BindingKind::mouse, 2}));
  EXPECT_EQ(check_binding_range({BindingKind::key, 0}).error(),
            "virtual-key code 0 is out of range");
  EXPECT_EQ(check_binding_range({BindingKind::key, 256}).error(),
            "virtual-key code 256 is out of range");
  EXPECT_EQ(check_binding_range({BindingKind::mouse, 3}).error(),
            "mouse button 3 is not bindable; only 1 (button 4) and 2 (button 5) are");
  EXPECT_FALSE(check_binding_range({BindingKind::mouse, 0}));
}

TEST(BindingForms, WritesAndPacks) {
  EXPECT_EQ(binding_json(kDefaultBinding), R"({"kind":"key","code":84})");
  EXPECT_EQ(binding_json({BindingKind::mouse, 1}), R"({"kind":"mouse","code":1})");
  // The JSON value dumps its keys sorted, so `code` comes first here, while the text writer above
  // puts `kind` first.
  EXPECT_EQ(binding_to_json_value(kDefaultBinding).dump(), R"({"code":84,"kind":"key"})");
  // The upper 32 bits hold the kind, 1 for a key and 2 for a mouse button, and the lower 32 the
  // code: key 84 is 4294967296 + 84.
  EXPECT_EQ(pack_binding(kDefaultBinding), 4294967380u);
  EXPECT_EQ(pack_binding({BindingKind::mouse, 2}), 0x200000002u);
  EXPECT_EQ(pack_binding({BindingKind::mouse, 1}), 0x200000001u);
  EXPECT_EQ(pack_binding({BindingKind::key, 255}), 0x1000000FFu);
  EXPECT_EQ(unpack_binding(0x200000002u), (Binding{BindingKind::mouse, 2}));
  // No kind has the number 0 or 3, so an all-zero number unpacks to none instead of to some key.
  EXPECT_EQ(unpack_binding(0), std::nullopt);
  EXPECT_EQ(unpack_binding(0x300000001u), std::nullopt);
}

}  // namespace
}  // namespace qv::ptt
