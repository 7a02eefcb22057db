/*
 * Builds the HTML of the approval form, the script that counts a code's time down, and the policy
 * source that carries a script's hash. The server writes the time left once, into the paragraph
 * with id "left"; the script finds it there and rewrites it in the same words until no seconds
 * remain.
 */
#include "core/approval_page.h"

#include <sodium.h>

#include <array>
#include <cstdio>

#include "core/text.h"
#include "core/url.h"

namespace qv::dispatch {

namespace {

// What the page says of a code that no longer waits (the countdown's last word), and of one that
// did not wait when the page was made (typed wrong, or replaced before).
constexpr std::string_view kRunOut =
    "This code has run out. The radio shows a new code now: enter that one in the Code field.";
constexpr std::string_view kNotWaiting =
    "This code is unknown or has run out. The radio shows a new code by now: enter that one in "
    "the Code field.";

// Seconds are padded to two digits, so 125 gives "2:05". The script's tick() formats alike; keep
// the two in step.
std::string minutes_seconds(std::chrono::seconds left) {
  long s = static_cast<long>(left.count());
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%ld:%02ld", s / 60, s % 60);
  return text.data();
}

std::string time_left_html(const ApprovalForm& form) {
  if (form.code.empty()) return "";
  // Without the id "left" the script finds no element and returns, so this text stays as it is.
  if (!form.left) return cat("<p class=\"left gone\">", kNotWaiting, "</p>");
  return cat("<p class=\"left\" id=\"left\" data-seconds=\"", std::to_string(form.left->count()),
             "\">This code runs out in ", minutes_seconds(*form.left),
             ". The radio then shows a new one.</p>");
}

}  // namespace

std::string approval_form_html(const ApprovalForm& form) {
  const char* code_focus = form.focus == ApprovalForm::Focus::kCode ? " autofocus" : "";
  const char* key_focus = form.focus == ApprovalForm::Focus::kKey ? " autofocus" : "";
  // Typed text returns inside quoted attributes, so it is escaped lest a quote end the value
  // early.
  return cat(time_left_html(form),
             "<form method=\"post\" action=\"/radio/pair\"><label for=\"code\">Code shown on the "
             "radio</label><input id=\"code\" name=\"code\" class=\"code\" autocomplete=\"off\" "
             "autocapitalize=\"characters\" required value=\"",
             html_escape(form.code), "\"", code_focus,
             "><label for=\"key\">Unit key</label><input id=\"key\" name=\"key\" "
             "type=\"password\" autocomplete=\"off\" required value=\"",
             html_escape(form.key), "\"", key_focus, ">",
             form.pick ? "<input type=\"hidden\" name=\"pick\" value=\"1\">" : "",
             "<button type=\"submit\">Approve</button></form>");
}

std::string_view approval_countdown_script() {
  // kRunOut lands in a single-quoted script string, so it must hold no apostrophe, backslash or
  // line break. Being static, the string outlives the returned view.
  static const std::string script =
      cat("(function(){var e=document.getElementById('left');if(!e)return;"
          "var end=Date.now()+1000*Number(e.getAttribute('data-seconds'));"
          "function tick(){var s=Math.max(0,Math.ceil((end-Date.now())/1000));"
          "if(s===0){e.textContent='",
          kRunOut,
          "';e.className='left gone';return;}"
          "var r=s%60;e.textContent='This code runs out in '+Math.floor(s/60)+':'+(r<10?'0':'')+r+"
          "'. The radio then shows a new one.';setTimeout(tick,250);}"
          "tick();})();");
  return script;
}

// The hash covers exact bytes: the page must carry the script unchanged, down to its whitespace.
std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  // The length includes the closing zero: 32 digest bytes give 44 characters, so 45 in all.
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return cat("'sha256-", text.data(), "'");
}

}  // namespace qv::dispatch
