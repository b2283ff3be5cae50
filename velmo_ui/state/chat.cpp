/*
 * Holds the chat window's model and changes it in two ways. The view's actions (submit, retry,
 * undo, new_chat, switch_to, mark_points) first check that the window is idle and able, then set
 * busy and return the Command for the agent thread. Worker Updates come in through update(), which
 * ends the busy line unless the update is progress, applies it, and then starts any photo switch
 * that was waiting. Every operation that adds an error row or starts a job first clears each row's
 * retry, so only the newest row can carry a "Try again". A turn's points, its model-call starts
 * and its credit refreshes are tracked from send, through the agent events, to the turn's end.
 */
#include "velmo_ui/state/chat.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/text.h"
#include "velmo_api_client/credits.h"
#include "velmo_api_client/updates.h"

namespace velmo_ui::state {

using velmo_core::agent::session::AgentEvent;
using velmo_core::agent::session::TurnEnd;

namespace {

// Waiting this long after a model call started, the busy line counts the seconds.
constexpr std::chrono::seconds kWaitingAfter{10};

// Merges the lambdas' call operators into one visitor, so std::visit calls the overload that
// matches the variant's current alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded be built straight from lambdas without naming their types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string SwitchNotice::text() const {
  // Falls back to the photo id when no file name came with the switch: SwitchNotice{std::nullopt,
  // 9} reads "Photo 9 opens when this answer is finished."
  const std::string who = name ? *name : "Photo " + std::to_string(photo);
  return who + " opens when this answer is finished.";
}

ChatState::ChatState(velmo::Clock& clock) : clock_(&clock) {}

//-----------------------------------------------------------------------------------------------
// [SECTION] The operations
//-----------------------------------------------------------------------------------------------

void ChatState::clear_retries() {
  // Resets each retry to None instead of removing rows, so the rows stay in view with their text,
  // link and update flag.
  for (ErrorRow& row : errors) row.retry = Retry{};
}

void ChatState::error(std::string text, Retry retry) {
  // Clearing first and then appending makes the new row the only one that can be tried again. The
  // row's at is the transcript's length at this moment, so after two sent messages it is 2 and the
  // row is drawn below both.
  clear_retries();
  errors.push_back(ErrorRow{std::move(text), std::nullopt, std::move(retry), transcript.items.size(), false});
}

Command ChatState::send(std::string text, std::optional<Points> points) {
  clear_retries();
  // The photographer's row goes in before the turn starts, so an error row added when the turn
  // fails is drawn after it.
  transcript.push(Item{Item::Photographer{text}});
  busy = Busy{Busy::Turn{"Starting…", false}};
  // The points are kept so a failed turn's row can send them again. called and last_activity start
  // fresh so that the credit refresh and the waiting count follow this turn only.
  last_points = points;
  called = false;
  last_activity.reset();
  return Command{Command::Send{std::move(text), std::move(points)}};
}

std::optional<Command> ChatState::submit() {
  // Refuses while a job runs, with no chat open, or when the account does not allow sending;
  // nothing is touched then, not even the composer.
  if (busy || !photo || !account.allows_sending()) return std::nullopt;
  std::string message(velmo::text::trim(composer));
  // A message of whitespace only is refused before the composer is cleared, so its text stays in
  // the box.
  if (message.empty()) return std::nullopt;
  composer.clear();
  std::optional<Points> points;
  // Points go with the message only when their image is waiting. The image is always consumed
  // here, the points are taken only together with it, and an empty point list sends no points.
  // Points marked without an image stay for a later message.
  if (auto image = std::exchange(points_image, std::nullopt)) {
    PointList taken = std::exchange(PickerSide::points, {});
    if (!taken.empty()) points = Points{std::move(*image), std::move(taken)};
  }
  return send(std::move(message), std::move(points));
}

std::optional<Command> ChatState::retry(std::size_t index) {
  // A running job or an index past the last row gives nothing.
  if (busy || index >= errors.size()) return std::nullopt;
  ErrorRow& row = errors[index];
  // A failed open is tried again without asking the account, since it only opens the photo stored
  // in the row, whose id may be none.
  if (const auto* reopen = row.retry.get<Retry::Reopen>()) {
    const auto photo_id = reopen->photo;
    row.retry = Retry{};
    busy = Busy{Busy::Opening{}};
    clear_retries();
    return Command{Command::Open{photo_id, false}};
  }
  if (const auto* resend = row.retry.get<Retry::Resend>()) {
    // The account is checked before the row changes, so a refused resend keeps its "Try again" for
    // later.
    if (!account.allows_sending()) return std::nullopt;
    // Copied out before the row's retry is reset, because the reset destroys the Resend that the
    // pointer refers to.
    Retry::Resend again = *resend;
    row.retry = Retry{};
    return send(std::move(again.text), std::move(again.points));
  }
  // A row whose retry is None offers nothing.
  return std::nullopt;
}

std::optional<Command> ChatState::undo() {
  // Undo needs an open chat and at least one step in the journal; steps comes from opens, finished
  // turns and undos.
  if (busy || !photo || steps == 0) return std::nullopt;
  busy = Busy{Busy::Restoring{}};
  clear_retries();
  // Both flags start false. An UndoNeedsConfirm reply later fills confirm with what changed, for
  // the view to ask about.
  return Command{Command::Undo{false, false}};
}

std::optional<Command> ChatState::new_chat() {
  if (!photo || busy) return std::nullopt;
  busy = Busy{Busy::Opening{}};
  clear_retries();
  // The only Open built in this file with its second flag true, for the photo already open.
  return Command{Command::Open{photo->photo_id, true}};
}

std::optional<Command> ChatState::switch_to(std::int64_t photo_id, std::optional<std::string> name) {
  // Asking for the photo that is already open cancels any waiting switch, unless an open is
  // running. That open may be of another photo, so the request then waits like any other.
  if (photo && photo->photo_id == photo_id && !(busy && busy->is<Busy::Opening>())) {
    pending_switch.reset();
    switch_notice.reset();
    return std::nullopt;
  }
  // Only a window with no job, viewer or picker opens at once. Otherwise the request is
  // remembered, replacing any earlier one, and shown with a notice until update() starts it.
  if (!busy && !viewer && !picker) {
    pending_switch.reset();
    switch_notice.reset();
    busy = Busy{Busy::Opening{}};
    clear_retries();
    return Command{Command::Open{photo_id, false}};
  }
  pending_switch = photo_id;
  switch_notice = SwitchNotice{std::move(name), photo_id};
  return std::nullopt;
}

std::optional<std::string> ChatState::status_at(Instant at) const {
  if (!busy) return std::nullopt;
  // The count runs only in a turn that is not stopping, and only while the last event was a model
  // call's start; an at earlier than that start shows the plain status. Seconds are truncated:
  // 9.999 s after the start still shows the status, 11.5 s reads "11 s".
  if (const auto* turn = busy->get<Busy::Turn>(); turn && !turn->stopping && last_activity && at >= *last_activity) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at - *last_activity);
    if (seconds >= kWaitingAfter) return "Waiting for Velmo… " + std::to_string(seconds.count()) + " s";
  }
  // Each other busy kind maps to a fixed line, and a stopping turn shows the stopping line over
  // whatever status events still arrive.
  return std::visit(Overloaded{
                        [](const Busy::Opening&) { return std::string("Opening the photo…"); },
                        [](const Busy::Restoring&) { return std::string("Restoring the photo…"); },
                        [](const Busy::GettingPhoto&) { return std::string("Getting the photo from Lightroom…"); },
                        [](const Busy::Turn& t) { return t.stopping ? std::string("Stopping…") : t.status; },
                    },
                    busy->value);
}

void ChatState::update_available_for(std::string_view current, std::string_view latest) {
  using velmo_api_client::updates::is_newer;
  // is_newer(a, b) is used as "b is newer than a". With 0.9.3 dismissed, latest 0.9.3 is not
  // offered but 0.9.4 is; a latest equal to the running version clears the banner.
  if (is_newer(current, latest) && (!dismissed_version || is_newer(*dismissed_version, latest)))
    update_available = std::string(latest);
  else
    update_available.reset();
}

void ChatState::refresh_credits() {
  // Nothing is queued while credits are unknown, as after the server signed the account out. A
  // refresh already queued is not queued again, so several finished calls lead to one request.
  if (!credits) return;
  for (const AccountRequest& r : requests)
    if (std::holds_alternative<AccountRequest::RefreshCredits>(r.value)) return;
  requests.push_back(AccountRequest{AccountRequest::RefreshCredits{}});
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The point picker over the chat
//-----------------------------------------------------------------------------------------------

std::vector<std::string> ChatState::shown_images() const {
  // Gathered in transcript order, so the last entry is the newest image; measurement rows count
  // only when they carry a render.
  std::vector<std::string> files;
  for (const Item& item : transcript.items) {
    if (const auto* image = item.get<Item::Image>())
      files.push_back(image->file);
    else if (const auto* measured = item.get<Item::Measurements>(); measured && measured->render)
      files.push_back(*measured->render);
  }
  return files;
}

std::optional<Command> ChatState::mark_points() {
  // The second argument says whether the photo may be asked for now, that is, a chat is open and
  // nothing runs. Only a true result goes on to ask; picker_requested then makes the PhotoNow
  // reply open the picker on the image it brings.
  if (!PickerSide::mark_points(shown_images(), photo.has_value() && !busy)) return std::nullopt;
  busy = Busy{Busy::GettingPhoto{}};
  picker_requested = true;
  clear_retries();
  return Command{Command::PhotoNow{}};
}

void ChatState::open_picker(const std::string& path) { PickerSide::open_picker(path, shown_images()); }

//-----------------------------------------------------------------------------------------------
// [SECTION] Updates
//-----------------------------------------------------------------------------------------------

std::vector<Command> ChatState::update(Update u) {
  std::vector<Command> commands;
  // Progress updates leave the busy line as it is. Any other update is the result of a job and
  // ends the line before it is applied, so the apply methods and the switch check below see an
  // idle window.
  const bool progress = u.get<Update::Event>() || u.get<Update::Thumbnail>() || u.get<Update::MeasureThumbnail>() ||
                        u.get<Update::HeaderPreview>() || u.get<Update::Polled>() || u.get<Update::OpenRequested>();
  if (!progress) busy.reset();

  std::visit(Overloaded{
                 [&](Update::Opened& v) { apply(std::move(v)); },
                 [&](Update::OpenFailed& v) { apply(std::move(v)); },
                 [&](Update::Event& v) { apply(std::move(v)); },
                 [&](Update::Thumbnail& v) {
                   // One decoded image serves as both the path's thumbnail and the header picture,
                   // held through the same shared pointer.
                   auto image = std::make_shared<const images::Image>(std::move(v.image));
                   images[v.path] = image;
                   header_image = std::move(image);
                 },
                 [&](Update::MeasureThumbnail& v) {
                   // Measurement thumbnails never replace the header picture.
                   images[v.path] = std::make_shared<const images::Image>(std::move(v.image));
                 },
                 [&](Update::HeaderPreview& v) {
                   header_image = std::make_shared<const images::Image>(std::move(v.image));
                 },
                 [&](Update::TurnEnded& v) { apply(std::move(v)); },
                 [&](Update::Undone& v) {
                   // The rows the undo produced are appended, and the journal's new step count
                   // decides whether Undo is still offered.
                   for (Item& item : v.items) transcript.push(std::move(item));
                   steps = v.steps;
                 },
                 [&](Update::UndoNeedsConfirm& v) {
                   // busy is already gone, so the view can ask for confirmation while the window
                   // is idle.
                   confirm = Confirm{Confirm::UndoAnyway{std::move(v.changed), v.all}};
                 },
                 [&](Update::UndoFailed& v) { error("Could not undo: " + plain_error(v.text), Retry{}); },
                 [&](Update::PhotoNow& v) { apply(std::move(v)); },
                 [&](Update::PhotoNowFailed& v) {
                   // The flag is dropped so that a later PhotoNow reply does not open the picker
                   // unasked.
                   picker_requested = false;
                   error("Could not get an image of the photo to mark points on. " + plain_error(v.text), Retry{});
                 },
                 [&](Update::Polled& v) {
                   // Polls and open requests are the only updates that can yield a command inside
                   // the visit; both are progress, so they see the busy line as it was before.
                   if (auto c = apply(std::move(v))) commands.push_back(std::move(*c));
                 },
                 [&](Update::OpenRequested& v) {
                   if (auto c = switch_to(v.photo, std::nullopt)) commands.push_back(std::move(*c));
                 },
             },
             u.value);

  // A switch that had to wait starts at the first update that finds the window idle.
  if (!busy && !viewer && !picker) {
    // exchange empties the waiting switch before switch_to runs, and switch_to opens at once
    // because the window was just found idle. Coming after the visit, a turn's end and the switch
    // it was holding back happen in one call.
    if (auto waiting = std::exchange(pending_switch, std::nullopt)) {
      if (auto c = switch_to(*waiting, std::nullopt)) commands.push_back(std::move(*c));
    }
  }
  return commands;
}

void ChatState::apply(Update::Opened&& u) {
  // An open of the photo a switch was waiting for fulfils that switch, so the photo is not opened
  // a second time.
  if (pending_switch == u.photo.photo_id) {
    pending_switch.reset();
    switch_notice.reset();
  }
  // The header picture survives only a reopen of the same photo, compared by uuid; photo still
  // holds the previous chat's photo here.
  if (!photo || photo->uuid != u.photo.uuid) header_image.reset();
  photo = std::move(u.photo);
  date = std::move(u.date);
  folder = std::move(u.folder);
  steps = u.steps;
  const std::size_t count = u.items.size();
  transcript = Transcript{std::move(u.items), count, true};
  // Everything tied to the previous chat goes: waiting points and their image, error rows, the
  // pending question, the viewer and picker, and a pending photo request. A successful open also
  // marks the bridge as connected.
  PickerSide::points.clear();
  points_image.reset();
  errors.clear();
  confirm.reset();
  viewer.reset();
  picker.reset();
  picker_requested = false;
  bridge = BridgeState{BridgeState::Connected{}};
}

void ChatState::apply(Update::OpenFailed&& u) {
  // The agent thread dropped the chat when the open began: the state forgets its photo as when
  // none is open, so that what needs a photo is greyed; the rows stay in view.
  photo.reset();
  date.reset();
  folder.reset();
  steps = 0;
  header_image.reset();
  // The row's Reopen carries the id of the failed open, which may be none; offers_reopen uses it
  // to keep polls from retrying that photo.
  error(plain_error(u.error), Retry{Retry::Reopen{u.photo}});
}

void ChatState::apply(Update::Event&& u) {
  const AgentEvent& event = u.event;
  // Only a model call's start sets the instant, and any other event clears it, so the waiting
  // count covers just the silence after a call began.
  last_activity = event.get<AgentEvent::CallStarted>() ? std::optional(clock_->now()) : std::nullopt;
  std::optional<std::string> status;
  if (const auto* s = event.get<AgentEvent::Status>()) {
    // A status event's text is capitalised: "reading the photo" becomes "Reading the photo".
    status = capitalised(s->text);
  } else if (event.get<AgentEvent::CallStarted>()) {
    called = true;
    status = "Thinking…";
  } else if (event.get<AgentEvent::TextDelta>()) {
    status = "Writing…";
  } else if (event.get<AgentEvent::CallFinished>()) {
    // Each finished model call queues a credits refresh, with at most one waiting at a time.
    refresh_credits();
  }
  // The status lands only in a running turn, so during an open or a restore the line is left
  // alone. A stopping turn still stores the status even though its line shows stopping.
  if (status && busy) {
    if (auto* turn = busy->get<Busy::Turn>()) turn->status = std::move(*status);
  }
  // The transcript receives every event, whatever the busy kind.
  transcript.event(event);
}

void ChatState::apply(Update::TurnEnded&& u) {
  // busy was reset before this runs. Cost and steps are taken from every end, failed ones
  // included.
  last_activity.reset();
  spent += u.cost;
  steps = u.steps;
  if (const auto* failed = u.end.get<TurnEnd::Failed>()) {
    // In any failure the turn's points leave last_points; only a resend row keeps them.
    std::optional<Points> taken = std::exchange(last_points, std::nullopt);
    // An unauthorized reply signs the account out, after which credits are unknown, so the refresh
    // below queues nothing.
    if (velmo_api_client::says_unauthorized(failed->text)) signed_out_by_server();
    if (velmo_api_client::says_unsupported_client(failed->text)) {
      error("This version of Velmo needs an update. Download opens " + std::string(web_app_host()) +
                ", where you can get the latest version.",
            Retry{});
      // Instead of a retry, this row is flagged to offer the download.
      errors.back().update = true;
    } else {
      error(plain_error(failed->text), Retry{Retry::Resend{std::move(u.text), std::move(taken)}});
    }
    // Credits are refreshed only when the turn reached a model call.
    if (called) refresh_credits();
    return;
  }
  if (const auto* out = u.end.get<TurnEnd::OutOfCredits>()) {
    std::optional<Points> taken = std::exchange(last_points, std::nullopt);
    // Credits learned only from an earlier reply count as unknown for the wording. The sentence is
    // chosen before the reply's balance is stored, so it reflects what was known before this turn.
    const std::optional<Credits> known = credits && !credits_from_reply ? credits : std::nullopt;
    std::string sentence = out_of_credits(out->credits, known);
    // The balance is stored only in these account states. A known plan is kept and only its
    // balance replaced; otherwise credits are built from the reply's balance alone and marked as
    // coming from the reply.
    if (account.is<Account::Checking>() || account.is<Account::Unreachable>() || account.is<Account::SignedIn>()) {
      if (credits) {
        credits->balance_micro_credits = out->credits.balance_micro_credits;
      } else {
        credits = Credits{std::nullopt, std::nullopt, out->credits.balance_micro_credits};
        credits_from_reply = true;
      }
    }
    error(std::move(sentence), Retry{Retry::Resend{std::move(u.text), std::move(taken)}});
    errors.back().link = out->credits.top_up_url;
    // Unlike the other ends, this refresh does not depend on called.
    refresh_credits();
    return;
  }
  // A normal end may add a closing row, such as "Stopped." for a cancelled turn.
  if (auto text = velmo_core::agent::transcript::end_text(u.end)) transcript.push(Item{Item::End{std::move(*text)}});
  if (called) refresh_credits();
}

void ChatState::apply(Update::PhotoNow&& u) {
  std::optional<std::string> newest;
  // The newest image among the reply's rows is found from the back before the rows are moved into
  // the transcript.
  for (auto it = u.items.rbegin(); it != u.items.rend() && !newest; ++it)
    if (const auto* image = it->get<Item::Image>()) newest = image->file;
  for (Item& item : u.items) transcript.push(std::move(item));
  // The flag is cleared whether or not an image came, so a reply without an image leaves the
  // picker closed.
  const bool requested = std::exchange(picker_requested, false);
  if (requested && newest) open_picker(*newest);
}

std::optional<Command> ChatState::apply(Update::Polled&& u) {
  // A failing poll only changes the connection line. polled_photo keeps the last photo found, so
  // the next success is compared against it.
  if (const auto* text = std::get_if<std::string>(&u.result)) {
    bridge = BridgeState{BridgeState::Failed{plain_error(*text)}};
    return std::nullopt;
  }
  const auto& polled = std::get<velmo_core::photo::PhotoInfo>(u.result);
  bridge = BridgeState{BridgeState::Connected{}};
  // The first successful poll is never a change, since no photo was polled before it; after that,
  // any different id is.
  const bool changed = polled_photo && *polled_photo != polled.photo_id;
  polled_photo = polled.photo_id;
  // While no chat is open and nothing runs (the plug-in started after the window, or an open
  // failed), the photo selected in Lightroom is opened, as a change would be: the window finds
  // its way back to the chat of that photo. A photo whose own open failed last is opened again
  // only by its "Try again", else a lasting failure would be tried at every poll.
  const bool none_open = !photo && !busy && !offers_reopen(polled.photo_id);
  // switch_to still returns nothing when that photo is already open, so a change back to the open
  // photo costs no open.
  if (changed || none_open) return switch_to(polled.photo_id, polled.file_name);
  return std::nullopt;
}

bool ChatState::offers_reopen(std::int64_t photo_id) const {
  // A row whose Reopen has no photo id matches no polled photo, so it never blocks the poll from
  // opening one.
  return std::any_of(errors.begin(), errors.end(), [&](const ErrorRow& row) {
    const auto* reopen = row.retry.get<Retry::Reopen>();
    return reopen != nullptr && reopen->photo == photo_id;
  });
}

}  // namespace velmo_ui::state
