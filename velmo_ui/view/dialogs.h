// The contents of the chat's two dialogs: the account dialog (who is signed in, plan and
// credits, the web app's account pages, sign-out) and the question that confirms an undo, a
// revert or a sign-out. The dialog's frame and its closing are the window's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmo_ui/view/action.h"

namespace velmo_ui::view {

// One row of the account dialog.
struct AccountRowInput {
  std::string label;
  std::string value;
  bool warn = false;      // drawn amber
  bool verbatim = false;  // shown as it is (an email), not through prose
};

struct AccountDialogInput {
  float width = 360;  // the content width
  std::vector<AccountRowInput> rows;
  bool out_of_credits = false;  // credits known and below one credit
  std::string credits_text;     // what it says when out of credits
};

// The account dialog's contents.
void account_dialog(const AccountDialogInput& in, Actions& actions);

// The question dialog's contents: title, message, then Cancel and the confirming button.
void question_dialog(float width, std::string_view title, std::string_view message,
                     std::string_view confirm_label, Actions& actions);

}  // namespace velmo_ui::view
