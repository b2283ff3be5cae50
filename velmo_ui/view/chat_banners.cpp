/*
 * Lays out the chat's banners on top of `banner`, and no button acts itself: a press only appends
 * an Action to the frame's list. `account_banners` picks at most one sign-in banner from the
 * sign-in stage, then an optional note banner. The update offer, the waiting photo's notice and an
 * error row each draw their own banner. Each banner except an error row is followed by 12 points
 * of space. `cost_and_credits` picks the widest wording that fits beside the points control and
 * aligns it to the right edge.
 */
#include "velmo_ui/view/chat_banners.h"

#include <algorithm>

#include <imgui_internal.h>

#include "velmo_api_client/defaults.h"
#include "velmo_protocol/account.h"
#include "base/text.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/banner.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/web.h"
#include "velmo_ui/view/welcome.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

namespace {

// Space after each banner; `error_row` adds none, leaving it to its caller.
constexpr float AFTER_BANNER = 12;
constexpr theme::Font CODE_FONT{20, theme::Family::Medium};
constexpr ImU32 CODE_COLOUR = theme::rgb(0xF0F0F0);
constexpr float CODE_LETTER_SPACING = 1.5f;
constexpr theme::Font WAITING_FONT{12, theme::Family::Proportional};
constexpr ImU32 WAITING_COLOUR = theme::rgb(0xB5B5B5);
constexpr ImU32 ERROR_TEXT = theme::rgb(0xD0D0D0);
constexpr float ERROR_LINE = 19;


// A spinner and a notice text beside it, 6 apart.
void spinning(std::string_view s) {
  ImGui::BeginGroup();
  spinner();
  ImGui::SameLine(0, 6);
  notice_text(s);
  ImGui::EndGroup();
}

// A row of buttons 8 apart; the first `emphasised` ones wear the emphasised look.
void next_button(bool& first) {
  // `first` is shared by one row's buttons, so the order of the calls is the order on screen; each
  // button after the first goes on the same line, 8 to the right.
  if (!first) ImGui::SameLine(0, 8);
  first = false;
}

// The code to approve, selectable so it can be copied: the letters drawn 1.5 apart.
void user_code(const std::string& code) {
  // Measures and draws letter by letter so the 1.5 spacing can sit between letters; the code is
  // one clickable item recorded under its own text.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const FontUse use = use_font(CODE_FONT, code);
  const ImVec2 pos = window->DC.CursorPos;
  float x = 0;
  // Decoded to code points so that a multi-byte letter is measured and painted whole.
  const std::u32string cps = velmo::text::decode(code);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::string ch;
    velmo::text::append_utf8(ch, cps[i]);
    // Spacing is added only between letters: 4 letters give their widths plus 3 × 1.5 = 4.5.
    x += text_width(ch, CODE_FONT) + (i + 1 < cps.size() ? CODE_LETTER_SPACING : 0);
  }
  const ImRect bb(pos, ImVec2(pos.x + x, pos.y + use.size));
  const ImGuiID id = window->GetID("sign-in-code");
  ImGui::ItemSize(bb.GetSize());
  // A clipped item is neither drawn nor recorded.
  if (!ImGui::ItemAdd(bb, id)) return;
  Response r;
  r.id = id;
  r.min = bb.Min;
  r.max = bb.Max;
  r.clicked = sense_press(bb.Min, bb.Max, id, &r.hovered, &r.held);
  // Selecting it copies it whole: a click, or the copy shortcut while hovered.
  if (r.hovered) set_cursor(Cursor::Text);
  const ImGuiIO& io = ImGui::GetIO();
  // A click, or Ctrl+C while hovered, puts the whole code on the clipboard.
  if (r.clicked || (r.hovered && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C)))) {
    ImGui::SetClipboardText(code.c_str());
  }
  // The selection fill is added before the letters, so it lies under them.
  if (r.hovered || r.held) {
    window->DrawList->AddRectFilled(bb.Min, bb.Max, faded(theme::SELECTION_FILL), 2);
  }
  float cx = pos.x;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::string ch;
    velmo::text::append_utf8(ch, cps[i]);
    paint_text(window->DrawList, ImVec2(cx, pos.y), ch, CODE_FONT, CODE_COLOUR);
    cx += text_width(ch, CODE_FONT) + CODE_LETTER_SPACING;
  }
  record_widget(Role::Label, code, r);
}

// The sentence depends on `browser_failed`: after a failed launch it asks for the address to be
// opened by hand. Otherwise it names the site the browser opened.
void code_shown(const SignIn& s, Actions& actions) {
  const std::string address = shown_address(s.verification);
  std::string sentence;
  if (s.browser_failed) {
    sentence = "Open " + address + " in your browser and enter this code:";
  } else {
    std::string site;
    // Only an address with a scheme is passed to `web_host`; one without a scheme is shown as it
    // stands, path included.
    if (s.verification.find("://") != std::string::npos) {
      site = std::string(velmo_protocol::web_host(s.verification));
    }
    // When no host comes back, the shown address stands in the sentence.
    if (site.empty()) site = address;
    sentence = "Your browser opened " + site + ". Check that it shows this code, then approve:";
  }
  notice_text(sentence);
  space(8);
  user_code(s.user_code);
  space(4);
  ImGui::BeginGroup();
  spinner();
  ImGui::SameLine(0, 6);
  // The waiting line is a plain label in the 12-point grey style, not a wrapped notice.
  label(text("Waiting for the approval\u2026", WAITING_FONT, WAITING_COLOUR));
  ImGui::EndGroup();
  space(8);
  if (Push{.text = "Open the page again"}.show().clicked) {
    actions.push_back({Action::OpenSignInPage{}});
  }
  ImGui::SameLine(0, 8);
  if (Push{.text = "Cancel"}.show().clicked) actions.push_back({Action::CancelSignIn{}});
}

void signed_out(const SignIn& s, Actions& actions) {
  // A note replaces the first two sentences but keeps the one about the browser.
  notice_text(s.note ? *s.note + " Sign in opens " + host() + " in your browser."
                     : "Sign in to start editing. New to Velmo? Sign up first. Both open " + host() +
                           " in your browser.");
  space(8);
  {
    Emphasised emphasised;
    if (Push{.text = "Sign in"}.show().clicked) actions.push_back({Action::SignIn{}});
  }
  ImGui::SameLine(0, 8);
  // Kept as a Response so the hover can show the tip before the click is checked.
  const Response up = Push{.text = "Sign up"}.show();
  if (up.hovered) theme::tip("Opens the sign-up page on " + host());
  if (up.clicked) actions.push_back({Action::SignUp{}});
}

}  // namespace

std::string shown_address(std::string_view v) {
  for (std::string_view prefix : {"https://", "http://"}) {
    while (v.substr(0, prefix.size()) == prefix) v.remove_prefix(prefix.size());
  }
  return std::string(v);
}

void account_banners(const BannersInput& in, Actions& actions) {
  const SignIn& s = in.sign_in;
  // Stages without a case here, such as SignedIn or Anonymous, draw no sign-in banner.
  switch (s.stage) {
    case SignInStage::SigningIn:
      banner(BANNER_FILL, GREY_ACCENT, [&] {
        spinning("Asking " + host() + " for a sign-in code\u2026");
        space(8);
        if (Push{.text = "Cancel"}.show().clicked) actions.push_back({Action::CancelSignIn{}});
      });
      space(AFTER_BANNER);
      break;
    case SignInStage::CodeShown:
      banner(BANNER_FILL, GREY_ACCENT, [&] { code_shown(s, actions); });
      space(AFTER_BANNER);
      break;
    case SignInStage::Unreachable:
      banner(BANNER_FILL, GREY_ACCENT, [&] {
        spinning("Can\u2019t reach Velmo right now. Trying again in a few seconds\u2026");
      });
      space(AFTER_BANNER);
      break;
    case SignInStage::SignedOut:
      banner(BANNER_FILL, AMBER_ACCENT, [&] { signed_out(s, actions); });
      space(AFTER_BANNER);
      break;
    default: break;
  }
  // The note is drawn whatever the stage; it is green only when signed in, grey otherwise.
  if (in.account_notice) {
    banner(BANNER_FILL, s.stage == SignInStage::SignedIn ? GREEN_ACCENT : GREY_ACCENT, [&] {
      notice_text(*in.account_notice);
      space(8);
      if (Push{.text = "OK"}.show().clicked) actions.push_back({Action::DismissSignInError{}});
    });
    space(AFTER_BANNER);
  }
}

void update_banner(const BannersInput& in, Actions& actions) {
  // Without an offered version, nothing is drawn and no space is added.
  if (!in.update_available) return;
  banner(BANNER_FILL, GREY_ACCENT, [&] {
    notice_text("Velmo " + *in.update_available + " is available.");
    space(8);
    {
      Emphasised emphasised;
      const Response r = Push{.text = "Download"}.show();
      if (r.hovered) theme::tip("Opens the download page on " + host());
      // The path is a string literal, so the string_view in the action stays valid after the
      // frame.
      if (r.clicked) actions.push_back({Action::OpenPage{"/download"}});
    }
    ImGui::SameLine(0, 8);
    if (Push{.text = "Not now"}.show().clicked) actions.push_back({Action::DismissUpdate{}});
  });
  space(AFTER_BANNER);
}

std::string switch_notice_text(const SwitchNoticeInput& n) {
  // Falls back to the photo's number: id 41 gives "Photo 41 opens when this answer is finished."
  const std::string subject =
      n.file_name ? *n.file_name : "Photo " + std::to_string(n.photo_id);
  return subject + " opens when this answer is finished.";
}

void switch_banner(const SwitchNoticeInput& notice) {
  banner(BANNER_FILL, GREY_ACCENT, [&] { notice_text(switch_notice_text(notice)); });
  space(AFTER_BANNER);
}

void error_row_body(const ErrorRowInput& row, std::size_t index, bool idle, SignInStage stage,
                    Actions& actions) {
  wrapped(text(row.text, theme::BODY, ERROR_TEXT).with_line_height(ERROR_LINE));
  // A row with no button also gets no space after its text.
  if (!row.update && !row.link && row.retry == Retry::None) return;
  space(8);
  bool first = true;
  if (row.update) {
    next_button(first);
    Emphasised emphasised;
    const Response r = Push{.text = "Download"}.show();
    if (r.hovered) theme::tip("Opens the download page on " + host());
    if (r.clicked) actions.push_back({Action::OpenPage{"/download"}});
  }
  if (row.link) {
    next_button(first);
    Emphasised emphasised;
    // The action carries the row's index, not its link.
    if (Push{.text = "Get credits"}.show().clicked) actions.push_back({Action::OpenLink{index}});
  }
  if (row.retry != Retry::None) {
    next_button(first);
    // Reopen depends only on `idle`; Resend also needs `can_send(stage)`. So an idle Resend row is
    // disabled while signing in, but an idle Reopen row is enabled when signed out.
    const bool enabled = idle && (row.retry == Retry::Reopen || can_send(stage));
    ImGui::BeginDisabled(!enabled);
    // The press is also gated by `enabled`, so a disabled button appends nothing.
    if (Push{.text = "Try again"}.show().clicked && enabled) {
      actions.push_back({Action::Retry{index}});
    }
    ImGui::EndDisabled();
  }
}

void error_row(const ErrorRowInput& row, std::size_t index, bool idle, SignInStage stage,
               Actions& actions) {
  banner(BANNER_FILL, ERROR_ACCENT, [&] { error_row_body(row, index, idle, stage, actions); });
}

void cost_and_credits(const CostInput& in) {
  if (in.words.empty()) return;
  // Room left after the points control's least width and a 12-point gap.
  const float room =
      ImGui::GetContentRegionAvail().x - points_control_least_width(in.waiting_points) - 12;
  const std::string s = widest_fitting(in.words, theme::SMALL, room);
  // Amber only when the credits are known and below one; unknown credits stay grey.
  const ImU32 colour = in.credits_known && in.credits_below_one ? AMBER_ACCENT : GREY_ACCENT;
  // The row is laid out from the right: the line ends at the area's right edge.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Shifts right by the room the text leaves, clamped at 0, so a text wider than the area starts
  // at its left edge.
  ImGui::SetCursorScreenPos(
      ImVec2(at.x + std::max(ImGui::GetContentRegionAvail().x - text_width(s, theme::SMALL), 0.0f),
             at.y));
  const Response r = label(text(s, theme::SMALL, colour));
  if (r.hovered && in.tip) theme::tip(*in.tip);
}

}  // namespace velmo_ui::view
