/*
 * Fills the frame's plain inputs from the chat state and draws one frame. draw reads the wall
 * clock as seconds since the epoch and calls frame_input. frame_input turns transcript items and
 * error rows into view rows, stored in vectors that FrameMemory owns. It also copies the header,
 * banner, composer, points and cost fields and picks at most one dialog. While a viewer file is
 * set, draw adds a layout callback that rebuilds viewer_input each time it runs. The inputs point
 * into the state and the memory vectors, so both must stay alive and unchanged until frame
 * returns.
 */
#include "velmo_ui/view/draw.h"

#include <chrono>
#include <type_traits>

namespace velmo_ui::view {
namespace {

using state::Account;
using state::Busy;
using state::ChatState;
using state::Confirm;
using Item = velmo_core::agent::transcript::Item;

// Maps each transcript item alternative to its row type through std::visit, copying only the
// fields that row needs; each alternative has its own if constexpr branch, so only one return is
// compiled for each instantiation.
RowItem row_of(const Item& item) {
  return std::visit(
      [](const auto& it) -> RowItem {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, Item::Photographer>) return rows::Photographer{it.text};
        if constexpr (std::is_same_v<T, Item::Assistant>) return rows::Assistant{it.text};
        if constexpr (std::is_same_v<T, Item::ToolLine>) return rows::Tool{it.text, it.ok};
        if constexpr (std::is_same_v<T, Item::Image>) return rows::Image{it.file, it.label};
        if constexpr (std::is_same_v<T, Item::Shown>) {
          return rows::Shown{it.text, it.caption, it.file, it.whole_image};
        }
        if constexpr (std::is_same_v<T, Item::Measurements>) {
          return rows::Measured{it.readings, it.render, it.pointed};
        }
        if constexpr (std::is_same_v<T, Item::Notice>) return rows::Notice{it.text};
        if constexpr (std::is_same_v<T, Item::End>) return rows::End{it.text};
      },
      item.value);
}

// No busy state gives Idle; a busy Turn gives Stopping once its stopping flag is set and Turn
// before that; every other busy kind gives Other.
Work work_of(const ChatState& s) {
  if (!s.busy) return Work::Idle;
  if (const auto* turn = s.busy->get<Busy::Turn>()) return turn->stopping ? Work::Stopping : Work::Turn;
  return Work::Other;
}

// Only SignedOut carries a note, and only CodeShown carries the user code, the verification
// address and whether opening the browser failed; the other stages set just the stage and leave
// the rest at its default.
SignIn sign_in_of(const Account& a) {
  SignIn out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Account::SigningIn>) out.stage = SignInStage::SigningIn;
        if constexpr (std::is_same_v<T, Account::Checking>) out.stage = SignInStage::Checking;
        if constexpr (std::is_same_v<T, Account::Unreachable>) out.stage = SignInStage::Unreachable;
        if constexpr (std::is_same_v<T, Account::Anonymous>) out.stage = SignInStage::Anonymous;
        if constexpr (std::is_same_v<T, Account::SignedIn>) out.stage = SignInStage::SignedIn;
        if constexpr (std::is_same_v<T, Account::SignedOut>) {
          out.stage = SignInStage::SignedOut;
          out.note = v.note;
        }
        if constexpr (std::is_same_v<T, Account::CodeShown>) {
          out.stage = SignInStage::CodeShown;
          out.user_code = v.user_code;
          out.verification = v.verification_uri;
          out.browser_failed = v.open_failed;
        }
      },
      a.value);
  return out;
}

// A retry holding neither Resend nor Reopen maps to None.
Retry retry_of(const state::Retry& r) {
  if (r.get<state::Retry::Resend>() != nullptr) return Retry::Resend;
  if (r.get<state::Retry::Reopen>() != nullptr) return Retry::Reopen;
  return Retry::None;
}

// The balance is in millionths of a credit, so 1'000'000 is one credit: 999'999 counts as below,
// while an unknown balance (no credits yet) never does.
bool below_one_credit(const ChatState& s) {
  return s.credits && s.credits->balance_micro_credits < 1'000'000;
}

}  // namespace

// Builds the text for whichever confirmation is pending; an alternative with no branch here leaves
// the QuestionInput at its defaults.
QuestionInput question(const Confirm& confirm) {
  QuestionInput q;
  if (const auto* r = confirm.get<Confirm::RevertAll>()) {
    q.title = "Revert all of Velmo\u2019s steps?";
    q.confirm = "Revert";
    // One step reads "1 step"; any other count, for example 3, reads "3 steps".
    const std::string steps = r->steps == 1 ? "1 step" : std::to_string(r->steps) + " steps";
    q.message = "This puts the photo back as it was before Velmo\u2019s first step (" + steps +
                "). Lightroom\u2019s History keeps a record.";
  } else if (const auto* u = confirm.get<Confirm::UndoAnyway>()) {
    q.title = u->all ? "Revert anyway?" : "Undo anyway?";
    q.confirm = u->all ? "Revert anyway" : "Undo anyway";
    std::string changed;
    // Joins the changed names with ", ", so {"Exposure", "Contrast"} becomes "Exposure, Contrast";
    // an empty list leaves the parentheses empty.
    for (const auto& name : u->changed) changed += (changed.empty() ? "" : ", ") + name;
    q.message = "The photo was changed by hand since Velmo\u2019s last step (" + changed +
                "). Going on discards that change.";
  } else if (const auto* s = confirm.get<Confirm::SignOut>()) {
    q.title = "Sign out of Velmo?";
    q.confirm = "Sign out";
    // With neither an email nor a device name known, the message speaks of a shared token instead
    // of a personal sign-in.
    if (!s->email && !s->device) {
      q.message = "This computer uses a shared token. Signing out removes it from this computer; "
                  "Sign in signs it in as you.";
    } else {
      // Each part is optional: a device name adds "(name)" and an email adds "as <email>", so a
      // sign-in with only a device reads "This computer (name) is signed in".
      const std::string subject = s->device ? "This computer (" + *s->device + ")" : "This computer";
      const std::string predicate = s->email ? " is signed in as " + *s->email : " is signed in";
      q.message = subject + predicate + ". Signing out removes the sign-in from this computer and from " +
                  std::string(state::web_app_host()) + "; Sign in brings it back.";
    }
  }
  return q;
}

// The state is taken non-const because the dock, the composer text and the image lookup keep
// pointers or references into it for the frame to read and change.
FrameInput frame_input(ChatState& s, velmo::Clock::Instant now, std::int64_t unix_now,
                       std::vector<RowItem>& rows, std::vector<ErrorRowInput>& errors) {
  FrameInput in;
  const Work work = work_of(s);
  const SignIn sign_in = sign_in_of(s.account);
  in.dock = &s.dock;
  in.busy = s.busy.has_value();
  in.question_pending = s.confirm.has_value();
  in.account_dialog = s.account_dialog;
  in.viewer = s.viewer;
  in.picker_open = s.picker.has_value();
  // The picker may finish once it holds its own points, or when points are already waiting for the
  // same image path it is showing.
  in.picker_may_finish =
      s.picker && (!s.picker->points.empty() || (!s.points.empty() && s.points_image == s.picker->path));

  HeaderInput& h = in.header;
  h.photo = s.photo;
  h.date = s.date;
  // The link stays at its default unless the bridge is Connected or Failed; only Failed carries a
  // failure text.
  if (s.bridge.get<state::BridgeState::Connected>()) h.link = Link::Connected;
  if (const auto* failed = s.bridge.get<state::BridgeState::Failed>()) {
    h.link = Link::Failed;
    h.link_failure = failed->text;
  }
  h.image = s.header_image;
  h.work = work;
  h.steps = static_cast<std::size_t>(s.steps);
  h.signed_in = s.account.is<Account::SignedIn>();
  h.account_tip = s.account_tip();
  h.dock_present = s.dock.present;

  in.banners.sign_in = sign_in;
  in.banners.account_notice = s.account_notice;
  in.banners.update_available = s.update_available;
  if (s.switch_notice) in.switch_notice = SwitchNoticeInput{s.switch_notice->name, s.switch_notice->photo};

  in.composer.text = &s.composer;
  in.composer.work = work;
  in.composer.photo_open = s.photo.has_value();
  in.composer.stage = sign_in.stage;
  in.composer.viewer_open = s.viewer.has_value();

  in.points.waiting = s.points.size();
  in.points.waiting_image = s.points_image.has_value();
  in.points.transcript_has_image = !s.shown_images().empty();
  in.points.photo_open = s.photo.has_value();
  in.points.work = work;

  in.status = s.status_at(now);
  in.cost.words = s.cost_words(s.spent);
  in.cost.credits_known = s.credits.has_value();
  in.cost.credits_below_one = below_one_credit(s);
  in.cost.tip = s.credits_tip();
  in.cost.waiting_points = s.points.size();

  // Both vectors are cleared and refilled every frame; reserve lets them reuse their capacity from
  // earlier frames held in FrameMemory.
  rows.clear();
  rows.reserve(s.transcript.items.size());
  for (const Item& item : s.transcript.items) rows.push_back(row_of(item));
  errors.clear();
  errors.reserve(s.errors.size());
  for (const state::ErrorRow& e : s.errors) {
    errors.push_back({e.text, e.link, retry_of(e.retry), e.at, e.update});
  }
  in.transcript.items = &rows;
  in.transcript.errors = &errors;
  in.transcript.photo_open = s.photo.has_value();
  in.transcript.idle = !s.busy;
  in.transcript.stage = sign_in.stage;
  // Captures the state by reference and looks up decoded pixels by path, giving null for an
  // unknown path or an empty entry.
  in.rows.images = [&s](const std::string& path) -> const Pixels* {
    auto it = s.images.find(path);
    return it != s.images.end() && it->second ? it->second.get() : nullptr;
  };

  // At most one dialog is shown: a pending confirmation wins, then the account dialog (only while
  // signed in), then the dock dialog.
  if (s.confirm) {
    in.dialog = question(*s.confirm);
  } else if (s.account_dialog && s.account.is<Account::SignedIn>()) {
    AccountDialogInput a;
    for (const auto& r : s.account_rows(unix_now)) a.rows.push_back({r.label, r.value, r.warn, r.verbatim});
    a.out_of_credits = below_one_credit(s);
    // The credits pointer is dereferenced only here, where below_one_credit has already proved a
    // balance is present.
    if (a.out_of_credits) {
      // Credits that came from a refused call say nothing of the plan.
      const std::optional<bool> plan =
          s.credits_from_reply ? std::nullopt : std::optional<bool>(s.credits->plan.has_value());
      a.credits_text = state::out_of_credits_sentence(plan, state::web_app_host());
    }
    in.dialog = std::move(a);
  } else if (s.dock.dialog_open) {
    in.dialog = DockDialog{};
  }
  return in;
}

ViewerInput viewer_input(const ChatState& s) {
  ViewerInput v;
  v.file = s.viewer.value_or(std::string());
  v.picker = s.picker ? &*s.picker : nullptr;
  v.waiting = s.points;
  v.waiting_image = s.points_image;
  v.photo = s.photo;
  v.transcript = &s.transcript.items;
  return v;
}

Drawn draw(ChatState& state, Textures& textures, FrameMemory& memory, velmo::Clock& clock) {
  std::vector<RowItem>& rows = memory.rows;
  std::vector<ErrorRowInput>& errors = memory.errors;
  // Seconds since the epoch come from the system clock, not the injected clock, which only drives
  // the status line's time.
  const std::int64_t unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  FrameInput in = frame_input(state, clock.now(), unix_now, rows, errors);
  if (state.viewer) {
    // Set only while an image is open; the callback captures the state and textures by reference
    // and runs inside frame with the area it is given.
    in.viewer_layout = [&state, &textures](ImVec2 min, ImVec2 max, Drawn& out) {
      viewer(min, max, viewer_input(state), textures, out);
    };
  }
  return frame(in, memory, textures);
}

}  // namespace velmo_ui::view
