/*
 * Tells which sign-in stages let a message be sent.
 */
#include "velmo_ui/view/inputs.h"

namespace velmo_ui::view {

bool can_send(SignInStage s) {
  switch (s) {
    case SignInStage::Checking:
    case SignInStage::Unreachable:
    case SignInStage::Anonymous:
    case SignInStage::SignedIn: return true;
    // SignedOut, SigningIn and CodeShown block sending.
    default: return false;
  }
}

}  // namespace velmo_ui::view
