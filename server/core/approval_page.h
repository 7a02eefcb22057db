// The approval page's form, as first served and again under every answer that did not approve,
// with what was typed kept, so that the player tries again from the answer. It tells how long
// the code has left and counts down in the page, so that a code the radio has replaced while
// the page was open is explained before it is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dispatch {

struct ApprovalForm {
  std::string code;   // as typed, or as the radio's link gave it
  std::string key;    // as typed; empty on the first serving
  bool pick = false;  // the radio is adding a further community
  // Time left of a code that waits for approval; none for a code that is unknown, has run out
  // or was approved already.
  std::optional<std::chrono::seconds> left;
  enum class Focus { kNone, kCode, kKey };
  Focus focus = Focus::kNone;  // the field the answer asks the player to change
};

// The form and, before it, what the code's time left is (nothing without a code).
std::string approval_form_html(const ApprovalForm& form);

// The page's one script: counts the time left down and says when the code has run out.
std::string_view approval_countdown_script();

// The content-security-policy source that allows exactly that script: 'sha256-<base64>'.
std::string script_hash_source(std::string_view script);

}  // namespace qv::dispatch
