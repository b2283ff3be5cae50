// Index of this file:
// [SECTION] Fixtures
// [SECTION] Turns, questions and the picker
// [SECTION] The account, error rows and updates
// [SECTION] Frames and the dock
// [SECTION] With a dock controller

#include "velmo_ui/app.h"

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/recording_fakes.h"

namespace {

using namespace velmo_ui;
using account::AccountRequest;
using state::Account;
using state::Busy;
using state::Confirm;
using view::Action;
using worker::Command;
using worker::Update;

//-----------------------------------------------------------------------------------------------
// [SECTION] Fixtures
//-----------------------------------------------------------------------------------------------

// The background threads as a script: the updates to hand out, and what the application sent.
struct Script : app::Threads {
  std::deque<Update> updates;
  std::deque<account::AccountUpdate> account_updates;
  std::deque<std::string> versions;
  std::vector<Command> commands;
  std::vector<AccountRequest> requests;
  int cancels = 0;
  bool* dropped = nullptr;  // set as the application lets its threads go

  ~Script() override {
    if (dropped) *dropped = true;
  }

  void send(Command c) override { commands.push_back(std::move(c)); }
  std::optional<Update> try_update() override { return take(updates); }
  void cancel_turn() override { ++cancels; }
  void request(AccountRequest r) override { requests.push_back(std::move(r)); }
  std::optional<account::AccountUpdate> try_account_update() override { return take(account_updates); }
  std::optional<std::string> try_version() override { return take(versions); }

  template <class T>
  static std::optional<T> take(std::deque<T>& q) {
    if (q.empty()) return std::nullopt;
    T t = std::move(q.front());
    q.pop_front();
    return t;
  }
};

struct Focus : app::Host {
  bool has = false;
  int asked = 0;
  bool focused() override { return has; }
  void focus() override { ++asked; }
};

class NoGpu : public view::TextureMaker {
 public:
  view::Texture make(std::string_view, const view::Pixels&) override { return {}; }
  void free(const view::Texture&) override {}
};

// An application whose frames return the actions a test gives them.
struct Fixture {
  velmo::testing::FakeClock clock;
  Script* threads = nullptr;
  Focus* host = nullptr;
  std::vector<Action> next;  // the next frame's actions
  std::unique_ptr<app::App> app;

  explicit Fixture(std::optional<std::string> support = std::nullopt,
                   std::shared_ptr<dock::SharedController> dock = nullptr) {
    auto t = std::make_unique<Script>();
    auto h = std::make_unique<Focus>();
    threads = t.get();
    host = h.get();
    app = std::make_unique<app::App>(
        std::move(t), std::optional<std::int64_t>(42), std::move(dock), std::move(support),
        std::move(h), view::Textures(std::make_shared<NoGpu>()), clock,
        [this](state::ChatState&, view::Textures&, view::FrameMemory&) {
          view::Drawn d;
          d.actions = std::exchange(next, {});
          return d;
        });
    threads->commands.clear();
    threads->requests.clear();
  }

  state::ChatState& s() { return app->state(); }

  // One frame that returns these actions.
  std::optional<double> frame(std::vector<Action> actions = {}) {
    next = std::move(actions);
    return app->update();
  }

  // An open photo with an idle chat.
  void idle_on_photo(std::uint64_t steps = 0) {
    velmo_core::photo::PhotoInfo p;
    p.photo_id = 42;
    p.file_name = "IMG_0042.CR3";
    s().photo = p;
    s().busy.reset();
    s().steps = steps;
  }
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Turns, questions and the picker
//-----------------------------------------------------------------------------------------------

TEST(App, StartsByCheckingTheAccountAndOpeningTheAskedPhoto) {
  velmo::testing::FakeClock clock;
  auto t = std::make_unique<Script>();
  Script* script = t.get();
  app::App a(std::move(t), 42, nullptr, std::nullopt, std::make_unique<Focus>(),
             view::Textures(std::make_shared<NoGpu>()), clock,
             [](state::ChatState&, view::Textures&, view::FrameMemory&) { return view::Drawn{}; });
  ASSERT_EQ(script->requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AccountRequest::Check>(script->requests[0].value));
  ASSERT_EQ(script->commands.size(), 1u);
  const auto* open = script->commands[0].get<Command::Open>();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->photo, 42);
  EXPECT_FALSE(open->fresh);
  EXPECT_TRUE(a.state().busy && a.state().busy->is<Busy::Opening>());
}

TEST(App, StopCancelsARunningTurnOnce) {
  Fixture f;
  f.idle_on_photo();
  f.frame({{Action::Stop{}}});
  EXPECT_EQ(f.threads->cancels, 0);  // nothing runs
  f.s().busy = Busy{Busy::Turn{"Thinking…", false}};
  f.frame({{Action::Stop{}}, {Action::Stop{}}});
  EXPECT_EQ(f.threads->cancels, 1);
  EXPECT_TRUE(f.s().busy->get<Busy::Turn>()->stopping);
  f.frame({{Action::Stop{}}});
  EXPECT_EQ(f.threads->cancels, 1);
}

TEST(App, RevertAllIsAskedOnlyWhenIdleWithStepsAndAnsweredOnce) {
  struct Case {
    const char* name;
    bool photo;
    std::uint64_t steps;
    bool busy;
    bool asks;
  };
  for (const Case& c : {Case{"idle with steps", true, 3, false, true},
                        Case{"no steps", true, 0, false, false},
                        Case{"busy", true, 3, true, false},
                        Case{"no photo", false, 3, false, false}}) {
    Fixture f;
    f.idle_on_photo(c.steps);
    if (!c.photo) f.s().photo.reset();
    if (c.busy) f.s().busy = Busy{Busy::Turn{"", false}};
    f.frame({{Action::AskRevertAll{}}});
    EXPECT_EQ(f.s().confirm.has_value(), c.asks) << c.name;
    if (c.asks) {
      EXPECT_EQ(f.s().confirm->get<Confirm::RevertAll>()->steps, 3u);
    }
  }

  // Yes while idle restores with all steps; yes while a turn runs only removes the question.
  Fixture f;
  f.idle_on_photo(3);
  f.frame({{Action::AskRevertAll{}}, {Action::Answer{true}}});
  ASSERT_EQ(f.threads->commands.size(), 1u);
  const auto* undo = f.threads->commands[0].get<Command::Undo>();
  ASSERT_NE(undo, nullptr);
  EXPECT_TRUE(undo->all);
  EXPECT_FALSE(undo->force);
  EXPECT_TRUE(f.s().busy->is<Busy::Restoring>());
  EXPECT_FALSE(f.s().confirm);

  Fixture g;
  g.idle_on_photo(3);
  g.frame({{Action::AskRevertAll{}}});
  g.s().busy = Busy{Busy::Turn{"", false}};
  g.frame({{Action::Answer{true}}, {Action::Answer{true}}});
  EXPECT_FALSE(g.s().confirm);
  EXPECT_TRUE(g.threads->commands.empty());
}

TEST(App, UndoAnywayForcesTheUndoItWasAskedFor) {
  for (bool all : {false, true}) {
    Fixture f;
    f.idle_on_photo(2);
    f.s().confirm = Confirm{Confirm::UndoAnyway{{"Exposure"}, all}};
    f.frame({{Action::Answer{true}}});
    ASSERT_EQ(f.threads->commands.size(), 1u);
    const auto* undo = f.threads->commands[0].get<Command::Undo>();
    EXPECT_EQ(undo->all, all);
    EXPECT_TRUE(undo->force);
  }
  Fixture f;
  f.idle_on_photo(2);
  f.s().confirm = Confirm{Confirm::UndoAnyway{{"Exposure"}, false}};
  f.frame({{Action::Answer{false}}});
  EXPECT_FALSE(f.s().confirm);
  EXPECT_TRUE(f.threads->commands.empty());
}

TEST(App, PointsAreAddedOnlyInsideTheViewersImage) {
  struct Case {
    const char* name;
    double x, y;
    bool viewer;
    std::size_t points;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"corner", 1.0, 0.0, true, 1}, Case{"beyond", 1.2, 0.0, true, 0},
                        Case{"not a number", nan, 0.5, true, 0},
                        Case{"viewer closed", 0.5, 0.5, false, 0}}) {
    Fixture f;
    f.idle_on_photo();
    const std::string image = "/chat/render-1.jpg";
    f.s().transcript.items.push_back({velmo_core::agent::transcript::Item::Image{image, "", 0, 0}});
    if (c.viewer) f.s().viewer = image;
    f.frame({{Action::AddPoint{c.x, c.y}}});
    const std::size_t n = f.s().picker ? f.s().picker->points.size() : 0;
    EXPECT_EQ(n, c.points) << c.name;
    if (c.points > 0) {
      EXPECT_EQ(f.s().picker->path, image);
    }
  }
}

TEST(App, ViewerActionsOpenAndCloseThePicker) {
  Fixture f;
  f.idle_on_photo();
  const std::string image = "/chat/render-1.jpg";
  f.s().transcript.items.push_back({velmo_core::agent::transcript::Item::Image{image, "", 0, 0}});
  f.frame({{Action::OpenViewer{image}}, {Action::MarkOnImage{}}});
  ASSERT_TRUE(f.s().picker);
  f.frame({{Action::AddPoint{0.5, 0.5}}, {Action::AddPoint{0.25, 0.5}}, {Action::Unmark{0}}});
  EXPECT_EQ(f.s().picker->points.size(), 1u);
  f.frame({{Action::ClearPoints{}}});
  EXPECT_TRUE(f.s().picker->points.empty());
  f.frame({{Action::CloseViewer{}}});
  EXPECT_FALSE(f.s().viewer);
  EXPECT_FALSE(f.s().picker);
  f.s().points = {{0.5, 0.5}};
  f.s().points_image = image;
  f.frame({{Action::DropPoints{}}});
  EXPECT_TRUE(f.s().points.empty());
  EXPECT_FALSE(f.s().points_image);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The account, error rows and updates
//-----------------------------------------------------------------------------------------------

// The account actions and the states in which each is carried out.
TEST(App, AccountActionsHoldOnlyInTheirStates) {
  const Account checking{Account::Checking{}};
  const Account signed_in{Account::SignedIn{"ana@example.com", "Studio Mac"}};
  const Account signed_out{Account::SignedOut{}};
  const Account code{Account::CodeShown{"ABCD-EFGH", "https://velmo.app/device", "https://velmo.app/device?code=ABCD", false}};
  struct Case {
    const char* name;
    Account before;
    Action action;
    const char* request;  // the request handed over, "" for none
    const char* after;    // the account's state after, "" for unchanged
  };
  const std::vector<Case> cases = {
      {"sign in while checking", checking, {Action::SignIn{}}, "SignIn", "SigningIn"},
      {"sign in while signed out", signed_out, {Action::SignIn{}}, "SignIn", "SigningIn"},
      {"sign in while signed in", signed_in, {Action::SignIn{}}, "", ""},
      {"cancel while the code shows", code, {Action::CancelSignIn{}}, "CancelSignIn", "SignedOut"},
      {"cancel while signed in", signed_in, {Action::CancelSignIn{}}, "", ""},
      {"page again while the code shows", code, {Action::OpenSignInPage{}}, "OpenUrl", ""},
      {"page again while signed out", signed_out, {Action::OpenSignInPage{}}, "", ""},
      {"sign up while signed out", signed_out, {Action::SignUp{}}, "OpenPage", ""},
      {"sign up while signed in", signed_in, {Action::SignUp{}}, "", ""},
      {"a page while signed in", signed_in, {Action::OpenPage{"/account"}}, "OpenPage", ""},
  };
  auto request_name = [](const AccountRequest& r) {
    static const char* names[] = {"Check", "SignIn", "CancelSignIn", "OpenUrl", "OpenPage", "SignOut",
                                  "RefreshCredits"};
    return std::string(names[r.value.index()]);
  };
  auto account_name = [](const Account& a) {
    static const char* names[] = {"SigningIn", "Checking", "Unreachable", "Anonymous", "SignedIn",
                                  "SignedOut", "CodeShown"};
    return std::string(names[a.value.index()]);
  };
  for (const Case& c : cases) {
    Fixture f;
    f.idle_on_photo();
    f.s().account = c.before;
    f.s().account_notice = "Signed out.";
    f.s().account_dialog = true;
    f.frame({c.action});
    const std::string want = c.request;
    if (want.empty()) {
      EXPECT_TRUE(f.threads->requests.empty()) << c.name;
    } else {
      ASSERT_EQ(f.threads->requests.size(), 1u) << c.name;
      EXPECT_EQ(request_name(f.threads->requests[0]), want) << c.name;
    }
    EXPECT_EQ(account_name(f.s().account), *c.after ? c.after : account_name(c.before)) << c.name;
  }

  // The sign-in page and pages carry their addresses; pages and sign-up close the dialog.
  Fixture f;
  f.s().account = code;
  f.frame({{Action::OpenSignInPage{}}});
  EXPECT_EQ(std::get<AccountRequest::OpenUrl>(f.threads->requests.at(0).value).url,
            "https://velmo.app/device?code=ABCD");
  f.s().account = signed_in;
  f.s().account_dialog = true;
  f.frame({{Action::OpenPage{"/account"}}});
  EXPECT_EQ(std::get<AccountRequest::OpenPage>(f.threads->requests.at(1).value).path, "/account");
  EXPECT_FALSE(f.s().account_dialog);
}

TEST(App, TheAccountDialogOpensOnlyWhenSignedInWithoutAQuestion) {
  Fixture f;
  f.s().account = Account{Account::SignedOut{}};
  f.frame({{Action::OpenAccount{}}});
  EXPECT_FALSE(f.s().account_dialog);
  f.s().account = Account{Account::SignedIn{"ana@example.com", std::nullopt}};
  f.s().confirm = Confirm{Confirm::RevertAll{1}};
  f.frame({{Action::OpenAccount{}}});
  EXPECT_FALSE(f.s().account_dialog);
  f.s().confirm.reset();
  f.frame({{Action::OpenAccount{}}});
  EXPECT_TRUE(f.s().account_dialog);
  f.frame({{Action::CloseAccount{}}});
  EXPECT_FALSE(f.s().account_dialog);
}

TEST(App, AnErrorRowsLinkOpensOnlyWhenItHasOne) {
  Fixture f;
  f.s().error("Out of credits.", state::Retry{});
  f.s().errors[0].link = "https://velmo.app/credits";
  f.s().error("Lightroom didn’t answer.", state::Retry{});
  f.frame({{Action::OpenLink{1}}, {Action::OpenLink{7}}, {Action::OpenLink{0}}});
  ASSERT_EQ(f.threads->requests.size(), 1u);
  EXPECT_EQ(std::get<AccountRequest::OpenUrl>(f.threads->requests[0].value).url,
            "https://velmo.app/credits");
}

TEST(App, ADismissedUpdateIsRememberedInTheSupportFolderWhenThereIsOne) {
  velmo::testing::TempDir dir("velmo-app");
  {
    Fixture f(dir.path());
    f.threads->versions.push_back("0.9.9");
    f.frame();
    ASSERT_EQ(f.s().update_available, "0.9.9");
    f.frame({{Action::DismissUpdate{}}});
    EXPECT_FALSE(f.s().update_available);
    EXPECT_EQ(f.s().dismissed_version, "0.9.9");
  }
  Fixture again(dir.path());
  EXPECT_EQ(again.s().dismissed_version, "0.9.9");

  Fixture nowhere;
  nowhere.threads->versions.push_back("0.9.9");
  nowhere.frame();
  nowhere.frame({{Action::DismissUpdate{}}});
  EXPECT_FALSE(nowhere.s().update_available);
  EXPECT_EQ(nowhere.s().dismissed_version, "0.9.9");
}

TEST(App, AWaitingPhotoSwitchStartsOnceIdleWithNoImageOpen) {
  Fixture f;
  f.idle_on_photo();
  const std::string image = "/chat/render-1.jpg";
  f.s().transcript.items.push_back({velmo_core::agent::transcript::Item::Image{image, "", 0, 0}});
  f.s().viewer = image;
  f.s().open_picker(image);
  ASSERT_TRUE(f.s().picker);
  f.s().pending_switch = 9;
  f.frame();
  EXPECT_TRUE(f.threads->commands.empty());
  f.frame({{Action::CloseViewer{}}});
  ASSERT_EQ(f.threads->commands.size(), 1u);
  EXPECT_EQ(f.threads->commands[0].get<Command::Open>()->photo, 9);
  EXPECT_FALSE(f.s().pending_switch);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Frames and the dock
//-----------------------------------------------------------------------------------------------

TEST(App, AsksForFramesEvery100msOnlyWhileBusyOrSigningIn) {
  Fixture f;
  f.idle_on_photo();
  EXPECT_FALSE(f.frame());
  f.s().busy = Busy{Busy::Turn{"", false}};
  EXPECT_EQ(f.frame(), 0.1);
  f.s().busy.reset();
  f.s().account = Account{Account::SigningIn{}};
  EXPECT_EQ(f.frame(), 0.1);
  f.s().account = Account{Account::CodeShown{"A", "b", "c", false}};
  EXPECT_EQ(f.frame(), 0.1);
  f.s().account = Account{Account::SignedIn{}};
  EXPECT_FALSE(f.frame());
}

// The actions of a frame are carried out after it was drawn: a frame whose actions changed what
// the window shows asks for the next one at once (a click that completed in a frame of its own
// shows its effect without further input); one whose actions changed nothing asks for none.
// Only here can that be seen: the running program draws a frame for each answer of its poll of
// the plug-in, at least every few seconds, whatever a test's plug-in does.
TEST(App, AFrameWhoseActionsChangedTheChatAsksForTheNextAtOnce) {
  using dock::DockAction;
  const std::string image = "/chat/render-1.jpg";
  struct Case {
    const char* what;
    std::vector<Action> actions;
    std::optional<double> next;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"a thumbnail clicked", {{Action::OpenViewer{image}}}, 0.0},
      {"the account button clicked", {{Action::OpenAccount{}}}, 0.0},
      {"the Window button clicked", {{Action::Dock{DockAction{DockAction::OpenDialog{}}}}}, 0.0},
      // Without a controller a width changes nothing the view shows.
      {"a width without a dock", {{Action::Dock{DockAction{DockAction::SetWidth{400}}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.idle_on_photo();
    f.s().account = Account{Account::SignedIn{"ana@example.com", std::nullopt}};
    f.s().transcript.items.push_back({velmo_core::agent::transcript::Item::Image{image, "", 0, 0}});
    EXPECT_EQ(f.frame(c.actions), c.next) << c.what;
    EXPECT_FALSE(f.frame()) << c.what << ": the frame after it asks for another";
  }
  // A photo switch that starts after the frame shows at once, not at the busy pace.
  Fixture f;
  f.idle_on_photo();
  f.s().viewer = image;
  f.s().pending_switch = 9;
  EXPECT_EQ(f.frame({{Action::CloseViewer{}}}), 0.0);
}

TEST(App, DockActionsSetTheViewsFlagsWithoutAController) {
  Fixture f;
  using dock::DockAction;
  auto act = [](DockAction::Kind k) { return Action{Action::Dock{DockAction{std::move(k)}}}; };
  f.frame({act(DockAction::OpenDialog{})});
  EXPECT_TRUE(f.s().dock.dialog_open);
  f.frame({act(DockAction::Calibrate{})});
  EXPECT_FALSE(f.s().dock.dialog_open);
  EXPECT_TRUE(f.s().dock.calibrating);
  f.frame({act(DockAction::OpenDialog{}), act(DockAction::Collapse{})});
  EXPECT_FALSE(f.s().dock.dialog_open);
  EXPECT_FALSE(f.s().dock.calibrating);
  EXPECT_FALSE(f.s().dock.present);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] With a dock controller
//-----------------------------------------------------------------------------------------------

// With a dock controller over scripted platform sides: Lightroom's window at 100,100. The
// settings are saved in the folder when one is given.
struct Docked {
  velmo::testing::FakeClock clock;
  dock::testing::RecordingTracker* tracker = nullptr;
  dock::testing::RecordingWindow* window = nullptr;
  std::shared_ptr<dock::SharedController> shared;

  explicit Docked(std::optional<std::string> folder = std::nullopt) {
    auto t = std::make_unique<dock::testing::RecordingTracker>();
    auto w = std::make_unique<dock::testing::RecordingWindow>();
    tracker = t.get();
    window = w.get();
    dock::platform::TargetWindow lr;
    lr.id = 7;
    lr.top_id = 7;
    lr.frame = {100, 100, 1400, 900};
    lr.active = true;
    tracker->next = dock::platform::Snapshot::of(lr);
    window->current = dock::geometry::Rect{1500, 100, 400, 900};
    window->screens = {{{0, 0, 2560, 1440}, {0, 25, 2560, 1415}}};
    auto c = std::make_unique<dock::controller::Controller>(std::move(t), std::move(w), std::move(folder),
                                                            [] {}, clock);
    shared = std::make_shared<dock::SharedController>(std::move(c));
    shared->with([&](dock::controller::Controller& c) {
      c.set_mode(dock::settings::DockMode::Overlay);
      c.update(clock.now());
    });
  }
};

TEST(App, AnOpenRequestWhileCollapsedBringsTheWindowBackFocused) {
  Docked d;
  Fixture f(std::nullopt, d.shared);
  f.idle_on_photo();
  f.frame();
  ASSERT_TRUE(f.s().dock.present);
  ASSERT_TRUE(f.s().dock.status.is(dock::controller::DockStatus::Kind::Docked)) << dock::controller::log_text(f.s().dock.status);
  ASSERT_TRUE(f.s().dock.status.inside);
  f.frame({{Action::Dock{{dock::DockAction::Collapse{}}}}});
  EXPECT_TRUE(f.s().dock.collapsed);

  // A turn that ends while collapsed leaves the new-reply mark.
  f.s().busy = Busy{Busy::Turn{"", false}};
  f.frame();
  f.s().busy.reset();
  f.frame();
  EXPECT_TRUE(f.s().dock.new_reply);

  f.threads->updates.push_back({Update::OpenRequested{9}});
  f.frame();
  EXPECT_EQ(f.host->asked, 1);
  EXPECT_FALSE(f.s().dock.collapsed);
  EXPECT_FALSE(f.s().dock.new_reply);
  // Then the state decides: idle, so the photo opens now.
  ASSERT_FALSE(f.threads->commands.empty());
  EXPECT_EQ(f.threads->commands.back().get<Command::Open>()->photo, 9);
}

TEST(App, TheDocksOwnStepsAskForAFrameOnlyWhenTheViewWouldShowAChange) {
  Docked d;
  Fixture f(std::nullopt, d.shared);
  f.frame();
  auto step = [&] { d.shared->with([&](dock::controller::Controller& c) { c.update(d.clock.now()); }); };

  // The tracker's timers with nothing changed, and the pointer moving: nothing to draw.
  step();
  d.window->mouse = dock::geometry::Point{700, 300};
  step();
  EXPECT_FALSE(f.app->dock_changed());

  // Lightroom's window moved: the window goes along, and the view must show it.
  dock::platform::TargetWindow moved = d.tracker->next.window;
  moved.frame.y += 40;
  d.tracker->next = dock::platform::Snapshot::of(moved);
  step();
  EXPECT_TRUE(f.app->dock_changed());
  f.frame();
  EXPECT_FALSE(f.app->dock_changed());
  EXPECT_EQ(f.s().dock.target_frame, moved.frame);
}

// The width handle appends the pointer's width every frame while it is held: held still, the
// frames stop; moved, the window shows the new width.
TEST(App, AHeldWidthHandleAsksForFramesOnlyWhileTheWidthChanges) {
  Docked d;
  Fixture f(std::nullopt, d.shared);
  f.idle_on_photo();
  f.frame();
  const double width = f.s().dock.settings.width;
  auto set = [](double w) { return Action{Action::Dock{{dock::DockAction::SetWidth{w}}}}; };
  EXPECT_EQ(f.frame({set(width - 20)}), 0.0);
  EXPECT_FALSE(f.frame({set(width - 20)}));
}

TEST(App, ItsExitStepSavesTheDockSettingsAndLetsTheThreadsGo) {
  // The process ends right after the exit step: the settings must be on disk by then (the change
  // to Overlay waits for its delayed save, on a clock that does not move), and no handle on a
  // thread is left for anything to wait on.
  velmo::testing::TempDir dir("velmo-app");
  Docked d(dir.path());
  Fixture f(std::nullopt, d.shared);
  bool dropped = false;
  f.threads->dropped = &dropped;
  f.frame();
  f.app->on_exit();
  EXPECT_EQ(dock::settings::DockSettings::load(dir.path()).mode, dock::settings::DockMode::Overlay);
  EXPECT_TRUE(dropped) << "the exit step kept the threads";
}

TEST(App, ABorrowedControllerIsLeftAloneForTheFrame) {
  Docked d;
  Fixture f(std::nullopt, d.shared);
  f.frame();
  const auto before = f.s().dock.status;
  d.shared->with([&](dock::controller::Controller&) {
    f.frame({{Action::Dock{{dock::DockAction::SetMode{dock::settings::DockMode::Free}}}}});
  });
  EXPECT_EQ(f.s().dock.status, before);
  d.shared->with([&](dock::controller::Controller& c) {
    EXPECT_EQ(c.settings().mode, dock::settings::DockMode::Overlay);
  });
}

}  // namespace
