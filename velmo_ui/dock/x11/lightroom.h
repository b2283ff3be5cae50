// How Lightroom Classic's windows are known on X11: by the class part of their WM_CLASS. Under
// Wine a program's windows carry its executable's name there; this one text stands for the
// application wherever the dock looks for it.
#pragma once

#include <string_view>

namespace velmo_ui::dock::x11 {

// The WM_CLASS class of Lightroom Classic's windows, compared without regard to ASCII case.
inline constexpr std::string_view kLightroomClass = "lightroom.exe";

}  // namespace velmo_ui::dock::x11
