// What the photographer did in one frame: every widget of the view appends `Action`s to the
// frame's list, and the application carries them out in order once the frame is drawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo_ui/dock/view_model.h"

namespace velmo_ui::view {

// One user action; the variant's order is the actions' order of declaration.
struct Action {
  struct Dock {  // a press, choice or drag of the dock controls
    dock::DockAction action;
  };
  struct ComposerText {  // an example request chosen: it becomes the composer's text
    std::string text;
  };
  struct Send {};
  struct Stop {};
  struct Retry {  // "Try again" on the error row of that index
    std::size_t index;
  };
  struct Undo {};
  struct AskRevertAll {};
  struct Answer {  // the answer to the pending question
    bool yes;
  };
  struct NewChat {};
  struct OpenViewer {  // show that image file large
    std::string path;
  };
  struct CloseViewer {};
  struct DonePoints {};
  struct MarkPoints {};
  struct MarkOnImage {};
  struct AddPoint {  // fractions 0 to 1 of the viewer's image
    double x;
    double y;
  };
  struct Unmark {  // a point of the open picker
    std::size_t index;
  };
  struct ClearPoints {};
  struct DropPoints {};
  struct SignIn {};
  struct CancelSignIn {};
  struct OpenSignInPage {};
  struct OpenAccount {};
  struct CloseAccount {};
  struct OpenPage {  // a fixed path of the web app ("/account", "/download"…)
    std::string_view path;
  };
  struct SignUp {};
  struct AskSignOut {};
  struct DismissSignInError {};
  struct OpenLink {  // the link of the error row of that index
    std::size_t index;
  };
  struct DismissUpdate {};

  using Kind = std::variant<Dock, ComposerText, Send, Stop, Retry, Undo, AskRevertAll, Answer,
                            NewChat, OpenViewer, CloseViewer, DonePoints, MarkPoints, MarkOnImage,
                            AddPoint, Unmark, ClearPoints, DropPoints, SignIn, CancelSignIn,
                            OpenSignInPage, OpenAccount, CloseAccount, OpenPage, SignUp,
                            AskSignOut, DismissSignInError, OpenLink, DismissUpdate>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

static_assert(std::variant_size_v<Action::Kind> == 29);

// The frame's list of actions, in the order they were appended.
using Actions = std::vector<Action>;

}  // namespace velmo_ui::view
