// The chat state: which updates end the busy line, which error row can be tried again, photo
// switches from polls and open requests, the waiting line, the composer's Send, and the ends of
// a turn.
#include "velmo_ui/state/chat.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace velmo_ui::state {
namespace {

using namespace std::chrono_literals;
using velmo::testing::FakeClock;
using velmo_core::agent::session::AgentEvent;
using velmo_core::agent::session::TurnEnd;
using velmo_core::photo::PhotoInfo;

// The ids give distinct uuids and file names, so opening photo 1 twice keeps the header picture,
// opening photo 2 drops it, and a switch notice can name "IMG_2.CR3".
PhotoInfo photo(std::int64_t id) {
  PhotoInfo p;
  p.photo_id = id;
  p.uuid = "UUID-" + std::to_string(id);
  p.file_name = "IMG_" + std::to_string(id) + ".CR3";
  return p;
}

// An open with no date, folder /chats/<id> and zero steps, so undo is refused right after it.
Update opened(std::int64_t id, std::vector<Item> items = {}) {
  return {Update::Opened{photo(id), std::move(items), std::nullopt, "/chats/" + std::to_string(id), 0}};
}
Update event(AgentEvent::Kind e) { return {Update::Event{AgentEvent{std::move(e)}}}; }
// Its steps are zero, so an end built here also leaves undo refused.
Update ended(std::string text, TurnEnd end, double cost = 0) {
  return {Update::TurnEnded{std::move(text), std::move(end), cost, 0}};
}
Update polled(std::int64_t id) { return {Update::Polled{photo(id)}}; }

// A state with a chat open on photo 1, idle, signed in with known credits.
struct Open {
  // The fake clock is handed to the state, so model-call starts are stamped with whatever instant
  // the test has set.
  FakeClock clock;
  ChatState state{clock};
  Open() {
    // The open runs before the account is set and the credits are assigned directly, so the setup
    // queues no account request.
    state.update(opened(1));
    state.account.value = Account::SignedIn{std::string("a@b.c"), std::string("Mac")};
    state.credits = Credits{std::string("pro"), std::nullopt, 5'000'000};
  }
  // Sends a message from the composer; the command it gives.
  Command say(const std::string& text) {
    state.composer = text;
    auto c = state.submit();
    // A refused send stops the run at once instead of reading an empty command.
    if (!c) std::abort();
    return *c;
  }
};

bool is_open(const std::vector<Command>& commands, std::int64_t photo_id) {
  // Exactly one command, an Open of that photo without fresh: a switch, not a new chat.
  return commands.size() == 1 && commands[0].get<Command::Open>() && commands[0].get<Command::Open>()->photo == photo_id &&
         !commands[0].get<Command::Open>()->fresh;
}

TEST(ChatState, StartsCheckingWithNothingOpenAndTheDockAtItsDefaults) {
  // Built on the default system clock.
  ChatState s;
  EXPECT_TRUE(s.account.is<Account::Checking>());
  EXPECT_EQ(s.bridge, BridgeState{});
  EXPECT_FALSE(s.busy || s.photo || s.credits || s.confirm || s.switch_notice);
  EXPECT_EQ(s.dock.settings.width, 340);
  EXPECT_TRUE(s.dock.status.is(dock::controller::DockStatus::Kind::Free));
  EXPECT_FALSE(s.dock.present || s.dock.dialog_open || s.dock.collapsed || s.dock.window_frame);
  // Idle, so there is no busy line at any instant.
  EXPECT_FALSE(s.status_at(Instant{}));
}

TEST(ChatState, OnlyResultsOfAJobEndTheBusyLine) {
  images::Image pixel{1, 1, {0, 0, 0, 255}};
  // Each case starts from a running turn, and ends says whether the update clears busy. Progress
  // updates keep it, while every result of a job ends it, even one unrelated to the turn.
  struct Case {
    const char* name;
    Update update;
    bool ends;
  } cases[] = {
      {"Opened", opened(1), true},
      {"OpenFailed", {Update::OpenFailed{7, "NO_BRIDGE: no plug-in"}}, true},
      {"Event", event(AgentEvent::TextDelta{"Hi"}), false},
      {"Thumbnail", {Update::Thumbnail{"/c/images/1.jpg", pixel}}, false},
      {"MeasureThumbnail", {Update::MeasureThumbnail{"/c/images/2.jpg", pixel}}, false},
      {"HeaderPreview", {Update::HeaderPreview{pixel}}, false},
      {"TurnEnded", ended("Hi", TurnEnd{TurnEnd::Answered{}}), true},
      {"Undone", {Update::Undone{{}, 0}}, true},
      {"UndoNeedsConfirm", {Update::UndoNeedsConfirm{{"Exposure"}, false}}, true},
      {"UndoFailed", {Update::UndoFailed{"bridge: x"}}, true},
      {"PhotoNow", {Update::PhotoNow{{}}}, true},
      {"PhotoNowFailed", {Update::PhotoNowFailed{"bridge: x"}}, true},
      {"Polled", polled(1), false},
      {"OpenRequested", {Update::OpenRequested{1}}, false},
  };
  // Polled(1) and OpenRequested{1} name the photo already open, so they yield no command either.
  for (Case& c : cases) {
    Open o;
    o.say("Hi");
    ASSERT_TRUE(o.state.busy);
    o.state.update(std::move(c.update));
    EXPECT_EQ(!o.state.busy, c.ends) << c.name;
  }
}

TEST(ChatState, OnlyTheNewestErrorRowCanBeTriedAgain) {
  Open o;
  o.state.points = {{0.25, 0.5}};
  o.state.points_image = "/chats/1/images/001.jpg";
  o.say("Warmer");
  // Each send clears earlier retries, so row 0 loses its Resend as soon as "Cooler" is sent.
  o.state.update(ended("Warmer", TurnEnd::failed("connection error: reset")));
  o.say("Cooler");
  o.state.update(ended("Cooler", TurnEnd::failed("NO_BRIDGE: no plug-in")));
  ASSERT_EQ(o.state.errors.size(), 2u);
  EXPECT_EQ(o.state.errors[0].retry, Retry{});
  EXPECT_EQ(o.state.errors[1].text, "Lightroom Classic is not running, or the Velmo plug-in is not enabled.");
  // "Cooler" goes without points because the "Warmer" send consumed both the points and their
  // image.
  EXPECT_EQ(o.state.errors[1].retry, (Retry{Retry::Resend{"Cooler", std::nullopt}}));
  // Failed turns add no End rows, so the transcript holds just the two photographer rows.
  EXPECT_EQ(o.state.errors[1].at, 2u);  // drawn after both messages

  EXPECT_FALSE(o.state.retry(0));
  // Row 0 has no retry, and index 2 is past the end.
  EXPECT_FALSE(o.state.retry(2));
  auto again = o.state.retry(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get<Command::Send>()->text, "Cooler");
  // The row's retry is spent; the resend has started a new turn.
  EXPECT_EQ(o.state.errors[1].retry, Retry{});
  // A failed turn's points go with its row and come back with "Try again".
  Open p;
  p.state.points = {{0.25, 0.5}};
  p.state.points_image = "/chats/1/images/001.jpg";
  p.say("Here");
  // The failure moves the turn's points from last_points into the row, and the resend puts them
  // back, ready for another failure.
  p.state.update(ended("Here", TurnEnd::failed("NO_ANSWER: timed out")));
  auto resent = p.state.retry(0);
  ASSERT_TRUE(resent && resent->get<Command::Send>()->points);
  EXPECT_EQ(resent->get<Command::Send>()->points->file, "/chats/1/images/001.jpg");
  EXPECT_EQ(p.state.last_points->points, (PointList{{0.25, 0.5}}));
}

TEST(ChatState, AFailedOpenOffersToOpenTheSamePhotoAgainWithoutAskingTheAccount) {
  ChatState s;
  // Signed out, so a Resend would be refused, but a Reopen is not.
  s.account.value = Account::SignedOut{};
  s.busy = Busy{Busy::Opening{}};
  // The row gets the plain wording of the error code, and its Reopen holds photo 7.
  s.update({Update::OpenFailed{7, "no_target_photo"}});
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].text, "No photo is selected in Lightroom. Select one and try again.");
  auto again = s.retry(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get<Command::Open>()->photo, 7);
  EXPECT_TRUE(s.busy->is<Busy::Opening>());
}

TEST(ChatState, TheFirstPollNeverSwitchesPhotosLaterChangesDo) {
  ChatState s;
  s.busy = Busy{Busy::Opening{}};  // the window's first open, under way
  // While an open runs, the first poll records the photo without opening it, yet still marks the
  // bridge connected.
  EXPECT_TRUE(s.update(polled(5)).empty());
  EXPECT_EQ(s.bridge, BridgeState{BridgeState::Connected{}});
  EXPECT_FALSE(s.pending_switch || s.switch_notice);
  s.update(opened(5));
  // The same id as the last poll and the open photo gives no command.
  EXPECT_TRUE(s.update(polled(5)).empty());
  // A different id after an earlier poll is a change and opens at once, because the window is
  // idle.
  auto commands = s.update(polled(6));
  EXPECT_TRUE(is_open(commands, 6));
  EXPECT_TRUE(s.busy->is<Busy::Opening>());

  // A failing poll changes only the connection line.
  s.update(opened(6));
  // The failure is a string; it becomes the connection line in plain words and leaves polled_photo
  // and the error rows untouched.
  auto none = s.update({Update::Polled{std::string("NO_BRIDGE: Lightroom is not running")}});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(s.bridge, (BridgeState{BridgeState::Failed{
                          "Lightroom Classic is not running, or the Velmo plug-in is not enabled."}}));
  EXPECT_EQ(s.polled_photo, 6);
  EXPECT_TRUE(s.errors.empty());
}

// The plug-in started after the window, so the window's first open failed: with no chat open and
// nothing running, the first poll that finds a photo opens it, once.
TEST(ChatState, WithNoChatOpenTheFirstPolledPhotoOpens) {
  ChatState s;
  s.busy = Busy{Busy::Opening{}};
  // A failed open with no id leaves a Reopen row that matches no polled photo, and ends busy.
  s.update({Update::OpenFailed{std::nullopt, "NO_BRIDGE: Lightroom is not running"}});
  EXPECT_TRUE(s.update({Update::Polled{std::string("NO_BRIDGE: Lightroom is not running")}}).empty());
  // No chat, nothing running, and no row offering photo 5, so the first poll that finds a photo
  // opens it.
  EXPECT_TRUE(is_open(s.update(polled(5)), 5));
  EXPECT_TRUE(s.busy->is<Busy::Opening>());
  // This failure gives the newest row a Reopen of photo 5 and takes the retry from the older row.
  s.update({Update::OpenFailed{5, "bridge: photo.current: no answer"}});
  EXPECT_TRUE(s.update(polled(5)).empty());  // the failed open is tried again only on request
  // A different id is a change, which opens whatever the failed row offers.
  EXPECT_TRUE(is_open(s.update(polled(6)), 6));
}

// An open request for a photo the plug-in cannot find, while photo 1 was open and stays selected
// in Lightroom, idle or during a turn: the open fails, and the next poll of the selected photo
// brings its chat back.
TEST(ChatState, AfterAFailedOpenThePollReopensTheSelectedPhoto) {
  for (const bool during_turn : {false, true}) {
    SCOPED_TRACE(during_turn ? "during a turn" : "idle");
    Open o;
    // Records photo 1 as polled, so later polls of photo 1 are not changes.
    o.state.update(polled(1));
    if (during_turn) {
      o.say("Crop it");
      // During a turn the request only waits; the turn's end leaves the window idle and starts it.
      EXPECT_TRUE(o.state.update({Update::OpenRequested{7}}).empty());
      EXPECT_TRUE(o.state.update(polled(1)).empty());  // the turn still runs
      EXPECT_TRUE(is_open(o.state.update(ended("Crop it", TurnEnd{TurnEnd::Answered{}})), 7));
    } else {
      EXPECT_TRUE(is_open(o.state.update({Update::OpenRequested{7}}), 7));
    }
    EXPECT_TRUE(o.state.update(polled(1)).empty());  // the open of 7 still runs
    EXPECT_TRUE(o.state.update({Update::OpenFailed{7, "PHOTO_NOT_FOUND: no photo with that id"}}).empty());
    // The failed open of photo 7 forgets photo 1 as well.
    ASSERT_FALSE(o.state.photo);
    // No chat open, nothing running, and the row offers photo 7 rather than 1, so the poll of the
    // still-selected photo reopens it.
    EXPECT_TRUE(is_open(o.state.update(polled(1)), 1));
    EXPECT_TRUE(o.state.busy && o.state.busy->is<Busy::Opening>());
    EXPECT_TRUE(o.state.update(polled(1)).empty());  // once
    // An open with one step clears the errors and offers Undo again.
    o.state.update({Update::Opened{photo(1), {}, std::nullopt, "/chats/1", 1}});
    EXPECT_TRUE(o.state.errors.empty());
    EXPECT_TRUE(o.state.undo());
  }
}

// After an open that failed no chat is open any more: what needs a photo is not offered, the
// header shows none, and the rows stay in view.
TEST(ChatState, AFailedOpenForgetsThePhotoButKeepsTheRows) {
  Open o;
  // A chat with one row and two steps, then a header picture.
  o.state.update({Update::Opened{photo(1), {Item{Item::Photographer{"Warmer"}}}, "3 May 2024", "/chats/1", 2}});
  o.state.update({Update::HeaderPreview{images::Image{1, 1, {0, 0, 0, 255}}}});
  // Idle with no viewer or picker, so the switch opens at once.
  ASSERT_TRUE(is_open({*o.state.switch_to(2, std::nullopt)}, 2));
  o.state.update({Update::OpenFailed{2, "NO_BRIDGE: Lightroom is not running"}});
  EXPECT_FALSE(o.state.photo || o.state.date || o.state.folder || o.state.header_image);
  EXPECT_EQ(o.state.steps, 0u);
  EXPECT_EQ(o.state.transcript.items.size(), 1u);
  EXPECT_EQ(o.state.errors.size(), 1u);
  // Every action that needs a chat is refused now, Send included, even though the composer has
  // text.
  EXPECT_FALSE(o.state.undo());
  EXPECT_FALSE(o.state.new_chat());
  o.state.composer = "Cooler";
  EXPECT_FALSE(o.state.submit());
  // With no chat open and no image shown, marking points gives no command.
  EXPECT_FALSE(o.state.mark_points());
}

TEST(ChatState, AnotherPhotoWaitsForTheTurnAndOpensOnceAfterIt) {
  Open o;
  o.state.update(polled(1));
  o.say("Warmer");
  // Photo 1 was polled first, so the poll of photo 2 is a change; the running turn makes it wait,
  // with a notice named after the polled file.
  EXPECT_TRUE(o.state.update(polled(2)).empty());
  EXPECT_EQ(o.state.pending_switch, 2);
  ASSERT_TRUE(o.state.switch_notice);
  EXPECT_EQ(o.state.switch_notice->text(), "IMG_2.CR3 opens when this answer is finished.");
  EXPECT_EQ((SwitchNotice{std::nullopt, 9}).text(), "Photo 9 opens when this answer is finished.");

  // The turn's end clears busy, and update() starts the waiting switch in the same call.
  auto after = o.state.update(ended("Warmer", TurnEnd{TurnEnd::Answered{}}));
  EXPECT_TRUE(is_open(after, 2));
  EXPECT_FALSE(o.state.pending_switch || o.state.switch_notice);
  // The open of photo 2 finds no switch waiting, so nothing more is asked for.
  EXPECT_TRUE(o.state.update(opened(2)).empty());  // no second open
}

TEST(ChatState, AWaitingSwitchIsDroppedWhenThatPhotoOpensFirst) {
  Open o;
  // An open already running makes even a direct switch wait.
  o.state.busy = Busy{Busy::Opening{}};
  EXPECT_FALSE(o.state.switch_to(2, std::string("IMG_2.CR3")));
  EXPECT_EQ(o.state.pending_switch, 2);
  // The open that arrives is of photo 2 itself, so the waiting switch is fulfilled and dropped.
  EXPECT_TRUE(o.state.update(opened(2)).empty());
  EXPECT_FALSE(o.state.pending_switch || o.state.switch_notice);

  // An open request for the photo already open changes nothing.
  EXPECT_TRUE(o.state.update({Update::OpenRequested{2}}).empty());
  // No open starts for the photo already shown, so busy stays empty.
  EXPECT_FALSE(o.state.busy);
}

TEST(ChatState, ASwitchWaitsWhileTheViewerIsOpenAndStartsAtTheNextUpdateAfter) {
  Open o;
  // An open viewer holds a switch back even when no job runs.
  o.state.viewer = "/chats/1/images/001.jpg";
  EXPECT_TRUE(o.state.update({Update::OpenRequested{3}}).empty());
  EXPECT_EQ(o.state.pending_switch, 3);
  // The poll of photo 1 is no change, and the check after it still finds the viewer open.
  EXPECT_TRUE(o.state.update(polled(1)).empty());  // still open
  o.state.viewer.reset();
  // Any update after the viewer closes starts the waiting open; here it is a poll.
  EXPECT_TRUE(is_open(o.state.update(polled(1)), 3));
}

TEST(ChatState, TheBusyLineCountsTheWaitFromTenSecondsAfterTheLastCallStarted) {
  Open o;
  o.say("Warmer");
  // The clock does not move, so the CallStarted below is stamped at start.
  const Instant start = o.clock.now();
  EXPECT_EQ(o.state.status_at(start), "Starting…");
  o.state.update(event(AgentEvent::Status{"reading the photo"}));
  // Status text is capitalised, and with no model call yet there is no count, even an hour later.
  EXPECT_EQ(o.state.status_at(start + 1h), "Reading the photo");  // no call yet: no count
  o.state.update(event(AgentEvent::CallStarted{1}));
  struct Case {
    Instant at;
    const char* line;
  } cases[] = {
      {start, "Thinking…"},
      {start + 9s + 999ms, "Thinking…"},
      {start + 10s, "Waiting for Velmo… 10 s"},
      {start + 11s + 500ms, "Waiting for Velmo… 11 s"},
      {start + 125s, "Waiting for Velmo… 125 s"},
  };
  // The count starts at exactly 10 s and drops fractions: 9.999 s still shows "Thinking…", and
  // 11.5 s reads 11.
  for (const Case& c : cases) EXPECT_EQ(o.state.status_at(c.at), c.line);

  // Any later event ends the wait; the next call starts it again from its own start.
  o.state.update(event(AgentEvent::TextDelta{"Warmer"}));
  EXPECT_EQ(o.state.status_at(start + 30s), "Writing…");
  o.clock.advance(40s);
  // Stamped at start + 40 s, so the count reaches 10 at start + 50 s.
  o.state.update(event(AgentEvent::CallStarted{2}));
  EXPECT_EQ(o.state.status_at(start + 49s), "Thinking…");
  EXPECT_EQ(o.state.status_at(start + 50s), "Waiting for Velmo… 10 s");
  o.state.busy->get<Busy::Turn>()->stopping = true;
  // Stopping hides both the count and the turn's status.
  EXPECT_EQ(o.state.status_at(start + 60s), "Stopping…");
  o.state.update(event(AgentEvent::Status{"rendering"}));
  EXPECT_EQ(o.state.status_at(start + 60s), "Stopping…");
  // The status is still stored in the turn, though it is not shown.
  EXPECT_EQ(o.state.busy->get<Busy::Turn>()->status, "Rendering");
}

TEST(ChatState, AStatusWhileOpeningChangesNothingButTheLastActivity) {
  Open o;
  o.state.busy = Busy{Busy::Opening{}};
  // A call start stamps last_activity whatever the busy kind, and the next status clears it;
  // neither changes the opening line.
  o.state.update(event(AgentEvent::CallStarted{1}));
  EXPECT_TRUE(o.state.last_activity);
  o.state.update(event(AgentEvent::Status{"reading the photo"}));
  EXPECT_FALSE(o.state.last_activity);
  EXPECT_EQ(o.state.status_at(o.clock.now() + 20s), "Opening the photo…");
  EXPECT_EQ(o.state.busy, Busy{Busy::Opening{}});
}

TEST(ChatState, SubmitSendsOnlyATrimmedMessageWhenIdleOpenAndAllowed) {
  {
    Open o;
    o.state.composer = "   \n";
    // Refused without clearing the composer.
    EXPECT_FALSE(o.state.submit());
    EXPECT_EQ(o.state.composer, "   \n");
  }
  {
    Open o;
    o.say("first");
    o.state.composer = "second";
    o.state.points = {{0.1, 0.1}};
    o.state.points_image = "/a.jpg";
    // A second send while the first turn runs is refused before anything is touched, so the
    // composer, points and image all stay.
    EXPECT_FALSE(o.state.submit());
    EXPECT_EQ(o.state.composer, "second");
    EXPECT_EQ(o.state.points.size(), 1u);
  }
  // These account states do not allow sending; the index printed on failure names the variant.
  for (Account::Kind account : {Account::Kind{Account::SignedOut{}}, Account::Kind{Account::SigningIn{}},
                                Account::Kind{Account::CodeShown{}}}) {
    Open o;
    o.state.account.value = account;
    o.state.composer = "Hi";
    EXPECT_FALSE(o.state.submit()) << account.index();
  }
  {
    Open o;  // points waiting without their image stay
    o.state.points = {{0.1, 0.1}};
    auto c = o.say("  Warmer  ");
    // Surrounding whitespace is trimmed, the composer is emptied, and the photographer's row shows
    // the trimmed text.
    EXPECT_EQ(c.get<Command::Send>()->text, "Warmer");
    EXPECT_FALSE(c.get<Command::Send>()->points);
    EXPECT_EQ(o.state.points.size(), 1u);
    EXPECT_TRUE(o.state.composer.empty());
    EXPECT_EQ(o.state.transcript.items.back(), (Item{Item::Photographer{"Warmer"}}));
  }
  {
    Open o;
    o.state.points = {{0.1, 0.2}};
    o.state.points_image = "/a.jpg";
    // The image and the points go together into the command, and both leave the picker.
    auto c = o.say("Here");
    ASSERT_TRUE(c.get<Command::Send>()->points);
    EXPECT_EQ(c.get<Command::Send>()->points->file, "/a.jpg");
    EXPECT_TRUE(o.state.points.empty());
    EXPECT_FALSE(o.state.points_image);
  }
}

TEST(ChatState, AFailedTurnBecomesOneRowWordedByWhatFailed) {
  {
    Open o;  // this version is too old: one row that offers the download and no "Try again"
    o.say("Hi");
    o.state.update(ended("Hi", TurnEnd::failed("HTTP 400 unsupported_client: too old")));
    ASSERT_EQ(o.state.errors.size(), 1u);
    EXPECT_TRUE(o.state.errors[0].update);
    EXPECT_EQ(o.state.errors[0].retry, Retry{});
    // The host in the middle of the sentence comes from web_app_host, so only the sentence's two
    // ends are checked.
    EXPECT_EQ(o.state.errors[0].text.rfind("This version of Velmo needs an update. Download opens ", 0), 0u);
    EXPECT_EQ(o.state.errors[0].text.find(", where you can get the latest version."),
              o.state.errors[0].text.size() - std::string(", where you can get the latest version.").size());
  }
  {
    Open o;  // the service no longer knows this computer: signed out, and the row can be tried again
    o.say("Hi");
    // A model call was made, yet once the account is signed out the refresh finds no credits and
    // queues nothing.
    o.state.update(event(AgentEvent::CallStarted{1}));
    o.state.update(ended("Hi", TurnEnd::failed("HTTP 401 authentication_error: expired")));
    EXPECT_TRUE(o.state.account.is<Account::SignedOut>());
    EXPECT_FALSE(o.state.credits);
    ASSERT_EQ(o.state.errors.size(), 1u);
    EXPECT_EQ(o.state.errors[0].retry, (Retry{Retry::Resend{"Hi", std::nullopt}}));
    EXPECT_TRUE(o.state.requests.empty());  // no credits left to refresh
  }
  {
    Open o;  // an answered turn: cost summed, steps taken, credits refreshed once
    o.say("Hi");
    o.state.update(event(AgentEvent::CallStarted{1}));
    // A cancelled end with cost and steps: the cost is added to spent, the steps are taken, a
    // "Stopped." row is added, and one refresh is queued because a call was made.
    o.state.update({Update::TurnEnded{"Hi", TurnEnd{TurnEnd::Cancelled{}}, 0.25, 3}});
    EXPECT_EQ(o.state.transcript.items.back(), (Item{Item::End{"Stopped."}}));
    EXPECT_EQ(o.state.spent, 0.25);
    EXPECT_EQ(o.state.steps, 3u);
    EXPECT_EQ(o.state.requests.size(), 1u);
    o.state.refresh_credits();
    // A second refresh finds one already queued and adds none.
    EXPECT_EQ(o.state.requests.size(), 1u);
  }
}

TEST(ChatState, OutOfCreditsWhileCreditsAreUnknownShowsTheRepliedBalance) {
  Open o;
  o.state.credits.reset();
  o.say("Hi");
  // A balance below zero in micro-credits, with a top-up link; the last field is an empty JSON
  // object.
  velmo_protocol::InsufficientCredits reply{-20'000, "https://www.velmo.app/pricing", nlohmann::json::object()};
  o.state.update(ended("Hi", TurnEnd{TurnEnd::OutOfCredits{reply}}));
  ASSERT_TRUE(o.state.credits);
  // Only the balance is known from the reply, so the plan fields stay empty.
  EXPECT_EQ(*o.state.credits, (Credits{std::nullopt, std::nullopt, -20'000}));
  EXPECT_TRUE(o.state.credits_from_reply);
  ASSERT_EQ(o.state.errors.size(), 1u);
  const ErrorRow& row = o.state.errors[0];
  EXPECT_EQ(row.text,
            "You’re out of credits. Get credits opens velmo.app, where you can choose a plan or upgrade. "
            "Then try again.");
  EXPECT_EQ(row.link, "https://www.velmo.app/pricing");
  EXPECT_EQ(row.retry, (Retry{Retry::Resend{"Hi", std::nullopt}}));
  EXPECT_EQ(o.state.requests.size(), 1u);  // refreshed although no call was made

  // With credits known from the account the plan is kept and only the balance changes.
  Open known;
  known.say("Hi");
  known.state.update(ended("Hi", TurnEnd{TurnEnd::OutOfCredits{reply}}));
  // The plan from the fixture is kept, and the balance is the reply's.
  EXPECT_EQ(*known.state.credits, (Credits{std::string("pro"), std::nullopt, -20'000}));
  EXPECT_FALSE(known.state.credits_from_reply);
  // Known credits choose a different wording from unknown ones.
  EXPECT_EQ(known.state.errors[0].text.rfind("You’ve used this month’s credits.", 0), 0u);
}

TEST(ChatState, UndoNewChatAndSwitchOnlyStartWhenTheyCan) {
  Open o;
  EXPECT_FALSE(o.state.undo());  // no steps
  // An end with two steps makes undo possible.
  o.state.update({Update::TurnEnded{"x", TurnEnd{TurnEnd::Answered{}}, 0, 2}});
  auto undo = o.state.undo();
  ASSERT_TRUE(undo);
  EXPECT_FALSE(undo->get<Command::Undo>()->all || undo->get<Command::Undo>()->force);
  EXPECT_TRUE(o.state.busy->is<Busy::Restoring>());
  // New chat is refused while the photo is being restored.
  EXPECT_FALSE(o.state.new_chat());
  // UndoNeedsConfirm ends the restore and fills confirm, leaving the window idle for New chat.
  o.state.update({Update::UndoNeedsConfirm{{"Contrast"}, false}});
  EXPECT_EQ(o.state.confirm, (Confirm{Confirm::UndoAnyway{{"Contrast"}, false}}));
  auto fresh = o.state.new_chat();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->get<Command::Open>()->photo, 1);
  EXPECT_TRUE(fresh->get<Command::Open>()->fresh);
  // A state with no chat open offers no New chat.
  EXPECT_FALSE(ChatState().new_chat());
}

TEST(ChatState, ThumbnailsAreKeptByPathAndTheHeaderFollowsTheNewest) {
  ChatState s;
  images::Image a{2, 1, std::vector<std::uint8_t>(8, 1)};
  images::Image b{1, 1, std::vector<std::uint8_t>(4, 2)};
  // A header preview sets only the header, and a measurement thumbnail only the map.
  s.update({Update::HeaderPreview{a}});
  EXPECT_EQ(*s.header_image, a);
  s.update({Update::MeasureThumbnail{"/c/m.jpg", b}});
  EXPECT_EQ(*s.header_image, a);
  s.update({Update::Thumbnail{"/c/i.jpg", b}});
  // The thumbnail and the header are the same shared image, compared by pointer.
  EXPECT_EQ(s.header_image, s.images.at("/c/i.jpg"));
  EXPECT_EQ(s.images.size(), 2u);
  // A chat reopened on the same photo keeps its picture; another photo drops it.
  s.update(opened(1));
  s.update({Update::Thumbnail{"/c/i.jpg", b}});
  // The same uuid keeps the picture; photo 2's uuid differs, so the picture is dropped.
  s.update(opened(1));
  EXPECT_TRUE(s.header_image);
  s.update(opened(2));
  EXPECT_FALSE(s.header_image);
}

TEST(ChatState, ANewerVersionIsOfferedUnlessThatOneWasDismissed) {
  ChatState s;
  s.dismissed_version = "0.9.3";
  // 0.9.3 is the dismissed version, so it is not offered.
  s.update_available_for("0.9.2", "0.9.3");
  EXPECT_FALSE(s.update_available);
  s.update_available_for("0.9.2", "0.9.4");
  EXPECT_EQ(s.update_available, "0.9.4");
  // The running version is already the latest, so the banner goes.
  s.update_available_for("0.9.2", "0.9.2");
  EXPECT_FALSE(s.update_available);
}

}  // namespace
}  // namespace velmo_ui::state
