// The chat's banners and the cost line: the sign-in banners and the note after a sign-in, the
// update offer, the photo that waits to be opened, an error row's body and its buttons, and
// under the composer the line that says what the chat cost and what is left.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"

namespace velmo_ui::view {

// The sign-in banner for the sign-in's stage, then the note banner; each followed by 12 points.
void account_banners(const BannersInput& in, Actions& actions);
// The update offer, followed by 12 points.
void update_banner(const BannersInput& in, Actions& actions);
// The text of the banner of a photo that opens once the running answer is finished.
std::string switch_notice_text(const SwitchNoticeInput& notice);
// The banner of that photo (grey, no buttons), followed by 12 points.
void switch_banner(const SwitchNoticeInput& notice);

// An error row's body: its text and its buttons ("Download", "Get credits", "Try again").
// `index` is its place in the chat's error rows; `idle` and `stage` decide whether "Try again"
// may be pressed.
void error_row_body(const ErrorRowInput& row, std::size_t index, bool idle, SignInStage stage,
                    Actions& actions);
// An error row in its red-accented banner.
void error_row(const ErrorRowInput& row, std::size_t index, bool idle, SignInStage stage,
               Actions& actions);

// The cost line: the longest of its variants that fits beside the points control.
void cost_and_credits(const CostInput& in);

// The address shown for a verification address: leading "https://", then "http://", removed.
std::string shown_address(std::string_view verification);

}  // namespace velmo_ui::view
