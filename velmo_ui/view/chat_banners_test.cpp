/*
 * Drives the banners and dialogs through a test harness: each case draws a frame, clicks widgets
 * by their names, then checks the appended actions, texts, positions and colours. Action kinds are
 * compared by their index in `Action::Kind` rather than by value. The dialog cases build their
 * input from a chat state through `frame_input`.
 */
#include "velmo_ui/view/chat_banners.h"

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/dialogs.h"
#include "velmo_ui/view/draw.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Action;
using view::SignInStage;

// Presses each named button of a banner in turn and lists the actions they gave.
std::vector<std::size_t> press_all(const std::function<void(view::Actions&)>& draw_banner,
                                   const std::vector<std::string>& names) {
  // A new harness and action list on each call, so no press from an earlier call is counted.
  Harness h(ImVec2(480, 500));
  view::Actions actions;
  auto draw = [&] { draw_banner(actions); };
  h.frame(draw);
  // Each click redraws with the same closure, so the actions pile up in the order the names are
  // given.
  for (const std::string& n : names) EXPECT_TRUE(h.click(n, draw)) << n << ": " << h.names();
  std::vector<std::size_t> kinds;
  for (const Action& a : actions) kinds.push_back(a.value.index());
  return kinds;
}

template <class T>
std::size_t kind() {
  // A default-built alternative's index in the variant; it works because every alternative has a
  // default constructor.
  return Action::Kind(T{}).index();
}

TEST(Banners, EachBannersActions) {
  view::BannersInput in;
  auto account = [&](view::Actions& a) { view::account_banners(in, a); };

  in.sign_in.stage = SignInStage::SigningIn;
  // Only the stage is set: the SigningIn banner has a single "Cancel".
  EXPECT_EQ(press_all(account, {"Cancel"}), std::vector<std::size_t>{kind<Action::CancelSignIn>()});

  // The doubled scheme checks that `shown_address` strips the prefix as often as it repeats.
  in.sign_in = {.stage = SignInStage::CodeShown, .user_code = "WXYZ-1234",
                .verification = "https://https://velmo.app/device", .browser_failed = false,
                .note = std::nullopt};
  EXPECT_EQ(press_all(account, {"Open the page again", "Cancel"}),
            (std::vector<std::size_t>{kind<Action::OpenSignInPage>(), kind<Action::CancelSignIn>()}));

  in.sign_in = {.stage = SignInStage::SignedOut, .user_code = "", .verification = "",
                .browser_failed = false, .note = std::nullopt};
  EXPECT_EQ(press_all(account, {"Sign in", "Sign up"}),
            (std::vector<std::size_t>{kind<Action::SignIn>(), kind<Action::SignUp>()}));

  // Signed in, so the sign-in banner is gone and only the note with its "OK" remains.
  in.sign_in.stage = SignInStage::SignedIn;
  in.account_notice = "You\u2019re signed in.";
  EXPECT_EQ(press_all(account, {"OK"}),
            std::vector<std::size_t>{kind<Action::DismissSignInError>()});

  // `update_banner` is drawn on its own here, so only its two buttons exist.
  in.update_available = "1.2.0";
  EXPECT_EQ(press_all([&](view::Actions& a) { view::update_banner(in, a); }, {"Download", "Not now"}),
            (std::vector<std::size_t>{kind<Action::OpenPage>(), kind<Action::DismissUpdate>()}));
}

TEST(Banners, SignInTexts) {
  EXPECT_EQ(view::shown_address("https://https://velmo.app/device"), "velmo.app/device");
  EXPECT_EQ(view::shown_address("http://a.b"), "a.b");
  Harness h(ImVec2(480, 500));
  view::Actions actions;
  view::BannersInput in;
  // An address without a scheme skips `web_host`, so the sentence names the address as given.
  in.sign_in = {.stage = SignInStage::CodeShown, .user_code = "WXYZ-1234",
                .verification = "velmo.app/device", .browser_failed = false, .note = std::nullopt};
  h.frame([&] { view::account_banners(in, actions); });
  EXPECT_NE(h.find("Your browser opened velmo.app/device. Check that it shows this code, then approve:"),
            nullptr)
      << h.names();
  EXPECT_NE(h.find("WXYZ-1234"), nullptr);
  // A failed browser launch switches to the sentence that asks for the address to be typed.
  in.sign_in.browser_failed = true;
  in.sign_in.verification = "https://velmo.app/device";
  h.frame([&] { view::account_banners(in, actions); });
  EXPECT_NE(h.find("Open velmo.app/device in your browser and enter this code:"), nullptr)
      << h.names();
  // Signed in, checking or anonymous: no sign-in banner; a note shows all the same.
  in = {};
  in.sign_in.stage = SignInStage::Anonymous;
  in.account_notice = "Signed out.";
  h.frame([&] { view::account_banners(in, actions); });
  // Only two widgets are recorded: the note's text and its button.
  EXPECT_EQ(h.names(), "Signed out. | OK");
  // No file name, so the photo's number names it.
  EXPECT_EQ(view::switch_notice_text({std::nullopt, 41}),
            "Photo 41 opens when this answer is finished.");
}

TEST(Banners, ErrorRowButtonsAndWhenTryAgainMayBePressed) {
  const view::ErrorRowInput resend{.text = "The service failed.", .link = std::nullopt,
                                   .retry = view::Retry::Resend};
  // Each case pairs the retry kind, idleness and stage with whether "Try again" must be enabled.
  const struct {
    view::Retry retry;
    bool idle;
    SignInStage stage;
    bool enabled;
  } cases[] = {
      {view::Retry::Resend, true, SignInStage::SignedIn, true},
      {view::Retry::Resend, true, SignInStage::SigningIn, false},
      {view::Retry::Resend, true, SignInStage::SignedOut, false},
      {view::Retry::Resend, false, SignInStage::SignedIn, false},
      {view::Retry::Reopen, true, SignInStage::SignedOut, true},
      {view::Retry::Reopen, false, SignInStage::SignedIn, false},
  };
  for (const auto& c : cases) {
    Harness h(ImVec2(480, 300));
    view::Actions actions;
    view::ErrorRowInput row = resend;
    row.retry = c.retry;
    auto draw = [&] { view::error_row(row, 3, c.idle, c.stage, actions); };
    h.frame(draw);
    ASSERT_NE(h.find("Try again"), nullptr);
    EXPECT_EQ(h.find("Try again")->enabled, c.enabled);
    // The disabled button is clicked as well, to prove that it appends nothing.
    h.click("Try again", draw);
    ASSERT_EQ(actions.size(), c.enabled ? 1u : 0u);
    if (c.enabled) {
      // The Retry action carries the index given to `error_row`.
      EXPECT_EQ(actions[0].get<Action::Retry>()->index, 3u);
    }
  }
  // Every button at once, in its order; a row with only a text has none.
  const view::ErrorRowInput all{.text = "Out of credits.", .link = "https://velmo.app/pricing",
                                .retry = view::Retry::Resend, .at = 0, .update = true};
  EXPECT_EQ(press_all([&](view::Actions& a) { view::error_row(all, 0, true, SignInStage::SignedIn, a); },
                      {"Download", "Get credits", "Try again"}),
            (std::vector<std::size_t>{kind<Action::OpenPage>(), kind<Action::OpenLink>(),
                                      kind<Action::Retry>()}));
  Harness h(ImVec2(480, 300));
  view::Actions actions;
  h.frame([&] {
    // A row with only a text records that text and nothing else.
    view::error_row({.text = "Just a text.", .link = std::nullopt}, 0, true, SignInStage::SignedIn,
                    actions);
  });
  EXPECT_EQ(h.names(), "Just a text.");
}

TEST(Banners, CostLineTakesTheLongestThatFitsAndAmberWhenNothingIsLeft) {
  Harness h(ImVec2(480, 100));
  view::CostInput in{.words = {"This chat cost 12.5 credits so far \u00B7 980 credits left",
                               "12.5 credits \u00B7 980 left", "980 left"},
                     .credits_known = true,
                     .credits_below_one = false,
                     .tip = std::nullopt};
  h.frame([&] { view::cost_and_credits(in); });
  EXPECT_NE(h.find(in.words[0]), nullptr) << h.names();
  // At 170 points no wording fits, so the last one is shown.
  Harness n(ImVec2(170, 100));
  n.frame([&] { view::cost_and_credits(in); });
  EXPECT_NE(n.find("980 left"), nullptr) << n.names();  // the last, even when it does not fit
  // Below one credit the line turns amber.
  in.credits_below_one = true;
  n.frame([&] { view::cost_and_credits(in); });
  ASSERT_NE(n.find("980 left"), nullptr) << n.names();
  EXPECT_TRUE(n.colours(*n.find("980 left")).count("#D9A441"));
  // With no wordings, nothing at all is recorded.
  in.words.clear();
  n.frame([&] { view::cost_and_credits(in); });
  EXPECT_TRUE(n.widgets().empty());
}

TEST(Dialogs, QuestionAndAccountButtons) {
  // Both buttons of a question give an Answer; only its `yes` tells them apart.
  EXPECT_EQ(press_all([](view::Actions& a) {
              view::question_dialog(360, "Revert all of Velmo's steps?", "This puts…", "Revert", a);
            },
                      {"Cancel", "Revert"}),
            (std::vector<std::size_t>{kind<Action::Answer>(), kind<Action::Answer>()}));
  Harness h(ImVec2(480, 400));
  view::Actions actions;
  view::AccountDialogInput in{.width = 360,
                              .rows = {{"Email", "ann-o'neil@example.com", false, true},
                                       {"Credits", "0 left", true, false}},
                              .out_of_credits = true,
                              .credits_text = "You\u2019ve used this month\u2019s credits. Get credits opens "
                                              "velmo.app, where you can upgrade for more now."};
  auto draw = [&] { view::account_dialog(in, actions); };
  h.frame(draw);
  // The email address is shown verbatim, straight apostrophe kept, and is not turned into prose.
  EXPECT_NE(h.find("ann-o'neil@example.com"), nullptr) << h.names();  // verbatim
  EXPECT_NE(h.find("You\u2019ve used this month\u2019s credits. Get credits opens velmo.app, where you "
                   "can upgrade for more now."),
            nullptr)
      << h.names();
  // Seen from the left: Get credits, Devices, a gap, Sign out, Close at the right edge.
  ASSERT_TRUE(h.find("Devices") && h.find("Sign out") && h.find("Close")) << h.names();
  // More than 20 points lie between "Devices" and "Sign out".
  EXPECT_LT(h.find("Devices")->max.x + 20, h.find("Sign out")->min.x);
  // "Close" ends at the dialog's 360-point width.
  EXPECT_FLOAT_EQ(h.find("Close")->max.x, 360);
  for (const char* b : {"Get credits", "Devices", "Sign out", "Close"}) h.click(b, draw);
  std::vector<std::size_t> kinds;
  for (const Action& a : actions) kinds.push_back(a.value.index());
  // "Get credits" and "Devices" both open a page; only their paths differ.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{kind<Action::OpenPage>(), kind<Action::OpenPage>(),
                                             kind<Action::AskSignOut>(), kind<Action::CloseAccount>()}));
  EXPECT_EQ(actions[1].get<Action::OpenPage>()->path, "/account/devices");
}

// The account dialog's sentence follows the plan, unless the credits came from a refused call.
TEST(Dialogs, OutOfCreditsSaysWhatThePlanAllows) {
  struct Case {
    std::optional<std::string> plan;
    bool from_reply;
    std::string want;
  };
  const Case cases[] = {
      {"pro", false,
       "You\u2019ve used this month\u2019s credits. Get credits opens velmo.app, where you can upgrade for more now."},
      {std::nullopt, false, "You\u2019re out of credits. Get credits opens velmo.app, where you can choose a plan."},
      {"pro", true,
       "You\u2019re out of credits. Get credits opens velmo.app, where you can choose a plan or upgrade."},
  };
  // Each case builds a signed-in chat state with 0 credits and the account dialog open, then reads
  // the dialog's input from `frame_input`.
  for (const Case& c : cases) {
    state::ChatState s;
    s.account.value = state::Account::SignedIn{std::string("a@b.c"), std::string("Mac")};
    s.account_dialog = true;
    s.credits = state::Credits{c.plan, std::nullopt, 0};
    s.credits_from_reply = c.from_reply;
    std::vector<view::RowItem> rows;
    std::vector<view::ErrorRowInput> errors;
    const view::FrameInput in = view::frame_input(s, velmo::Clock::Instant{}, 0, rows, errors);
    const auto* dialog = std::get_if<view::AccountDialogInput>(&in.dialog);
    ASSERT_NE(dialog, nullptr) << c.want;
    EXPECT_TRUE(dialog->out_of_credits);
    // With "pro" and credits not from a refused call, it offers an upgrade. Without a plan, it
    // offers to choose one. When the credits came from a refused call, it offers both.
    EXPECT_EQ(dialog->credits_text, c.want);
  }
}

}  // namespace
