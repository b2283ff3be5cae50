#include "velmo_window/native.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "velmo_ui/dock/start.h"
#include "velmo_ui/dock/x11/screen.h"
#include "velmo_ui/dock/x11/window.h"
#include "velmo_ui/dock/x11/xlib.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/input_queue.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_window::native {
namespace {

using Clock = std::chrono::steady_clock;

// The toolkit's last error text; GLFW reports errors through a callback.
std::mutex g_error_mutex;
std::string g_last_error;

void on_glfw_error(int, const char* description) {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  g_last_error = description != nullptr ? description : "";
}

std::string last_error(const char* otherwise) {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  return g_last_error.empty() ? std::string(otherwise) : g_last_error;
}

// Set by the window's callbacks when something happened to it (input, a move, a resize, an
// exposure, the focus): the loop's next turn draws a frame. GLFW calls them on the main thread,
// inside its event processing; there is one window.
bool g_happened = false;

template <class... Args>
void happened(GLFWwindow*, Args...) {
  g_happened = true;
}

// The window's keys, typed characters and pointer on their way to the toolkit; set while it
// runs.
velmo_ui::view::InputQueue* g_input = nullptr;

// In place of the backend's own key and character callbacks, which hand both to the toolkit at
// once: a key pressed and released within one wait for events would never be seen down.
void key_arrived(GLFWwindow*, int key, int, int action, int) {
  g_happened = true;
  if (g_input != nullptr) g_input->key(key, action != GLFW_RELEASE);
}

void character_arrived(GLFWwindow*, unsigned int c) {
  g_happened = true;
  if (g_input != nullptr) g_input->character(c);
}

// The pointer as its events come, each at its place: the toolkit's backend reads where the
// pointer is as a frame begins, and a press that the frame is late for would act wherever the
// pointer has gone since (off the button it was made on).
std::optional<ImVec2> g_pointer;  // where GLFW last said the pointer was

void pointer_moved(GLFWwindow*, double x, double y) {
  g_happened = true;
  g_pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
  if (g_input != nullptr) g_input->pointer_moved(*g_pointer);
}

// GLFW tells where the pointer came in only when that is not where it last said the pointer
// was: back at that place, it is there again.
void pointer_entered(GLFWwindow*, int entered) {
  g_happened = true;
  if (g_input == nullptr) return;
  if (entered == GLFW_FALSE) g_input->pointer_left();
  else if (g_pointer) g_input->pointer_moved(*g_pointer);
}

// When a button's change was made, as the X server says: the queue counts double-clicks by it.
// None for a change the server's times were not kept for (GLFW lets the buttons go of its own as
// the window loses the focus, say): such a press is never a double-click's second. Without the
// X server (no times kept at all), the time the change was heard.
std::optional<double> made_at(int button, bool down) {
  // GLFW's buttons: X's 1, 3 and 2 first, then those after the wheel's four.
  const unsigned x_button = button == GLFW_MOUSE_BUTTON_LEFT    ? 1
                            : button == GLFW_MOUSE_BUTTON_RIGHT  ? 3
                            : button == GLFW_MOUSE_BUTTON_MIDDLE ? 2
                                                                 : unsigned(button) + 5;
  if (::Display* d = glfwGetX11Display()) return velmo_ui::dock::x11::xlib::take_button_time(d, x_button, down);
  return glfwGetTime();
}

void button_changed(GLFWwindow*, int button, int action, int) {
  g_happened = true;
  const bool down = action == GLFW_PRESS;
  if (g_input != nullptr) g_input->button(button, down, made_at(button, down));
}

// In place of the backend's own, which hands the turn to the toolkit at once: the turn acts where
// the pointer was as the wheel turned, not where the moves after it leave the pointer by the frame.
void wheel_turned(GLFWwindow*, double across, double down) {
  g_happened = true;
  if (g_input != nullptr) g_input->wheel(static_cast<float>(across), static_cast<float>(down));
}

velmo_ui::view::ModifierKeys glfw_modifiers() {
  velmo_ui::view::ModifierKeys m;
  m.ctrl[0] = GLFW_KEY_LEFT_CONTROL;
  m.ctrl[1] = GLFW_KEY_RIGHT_CONTROL;
  m.shift[0] = GLFW_KEY_LEFT_SHIFT;
  m.shift[1] = GLFW_KEY_RIGHT_SHIFT;
  m.alt[0] = GLFW_KEY_LEFT_ALT;
  m.alt[1] = GLFW_KEY_RIGHT_ALT;
  m.super[0] = GLFW_KEY_LEFT_SUPER;
  m.super[1] = GLFW_KEY_RIGHT_SUPER;
  return m;
}

// Installed before the toolkit's backend, which calls the ones it replaces (the buttons', the
// pointer's entering and leaving, the focus's) from its own. Keys, characters and the wheel get
// theirs once the backend is in (see run).
void note_events(GLFWwindow* w) {
  g_happened = false;
  glfwSetWindowPosCallback(w, happened<int, int>);
  glfwSetWindowSizeCallback(w, happened<int, int>);
  glfwSetWindowRefreshCallback(w, happened<>);
  glfwSetWindowFocusCallback(w, happened<int>);
  glfwSetWindowIconifyCallback(w, happened<int>);
  glfwSetWindowMaximizeCallback(w, happened<int>);
  glfwSetFramebufferSizeCallback(w, happened<int, int>);
  glfwSetWindowContentScaleCallback(w, happened<float, float>);
  glfwSetMouseButtonCallback(w, button_changed);
  glfwSetCursorPosCallback(w, pointer_moved);
  glfwSetCursorEnterCallback(w, pointer_entered);
  glfwSetDropCallback(w, happened<int, const char**>);
}

// The colour behind everything: the panels' grey.
constexpr ImU32 kBackground = velmo_ui::theme::PANEL_FILL;

float channel(ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; }

// The desktop's scale for the window (before it exists, the primary monitor's): pixels per point.
float desktop_scale(GLFWwindow* window) {
  return static_cast<float>(velmo_ui::dock::x11::Screen::of(window).scale);
}

// A length in points as whole pixels (GLFW's window sizes on X11).
int pixels(int points, float scale) { return static_cast<int>(std::lround(points * scale)); }

// The window manager's frame that the window, not shown yet, will get: asked for as EWMH
// allows and awaited up to a second, as a busy manager may take a while over the answer; none
// without a manager or an answer.
std::optional<velmo_ui::dock::x11::xlib::Extents> coming_frame(GLFWwindow* window) {
  namespace xlib = velmo_ui::dock::x11::xlib;
  ::Display* d = glfwGetX11Display();
  const ::Window w = glfwGetX11Window(window);
  if (d == nullptr || w == 0 || !xlib::ewmh_manager(d)) return std::nullopt;
  xlib::send_to_manager(d, w, "_NET_REQUEST_FRAME_EXTENTS", 0);
  const auto until = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    XSync(d, False);
    if (auto e = xlib::frame_extents(d, w)) return e;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Moves the window, not shown yet, so that its frame's top-left corner stands at the first
// position, unless the window would lie off every display there.
void place(GLFWwindow* window, const Options& o, float scale) {
  if (!o.position) return;
  auto x11 = velmo_ui::dock::x11::window::X11Window::from_glfw(window);
  if (!x11) return;
  // The manager's frame is measured in pixels; the rest in points.
  const auto e = coming_frame(window).value_or(velmo_ui::dock::x11::xlib::Extents{});
  const Rect frame{o.position->x, o.position->y, o.width + (e.left + e.right) / scale,
                   o.height + (e.top + e.bottom) / scale};
  if (!on_some_display(frame, x11->displays())) return;
  velmo_ui::dock::place_free(window, frame);
}

class Loop {
 public:
  // `scale` is the one the fonts were baked at; `destroyed` is set once the window has been
  // destroyed, by this program or another (none when it is not an X11 window).
  Loop(GLFWwindow* window, velmo_ui::theme::Fonts& fonts, Repaint repaint, const Options& options,
       float scale, std::shared_ptr<const std::atomic<bool>> destroyed)
      : window_(window), fonts_(fonts), repaint_(std::move(repaint)), options_(options),
        scale_(scale), destroyed_(std::move(destroyed)) {}

  void run(Application& app) {
    if (!draw(app)) return;
    while (!ended()) {
      wait(app);
      if (ended()) break;
      // Every turn runs the application's own timers; a frame only when something asks for one.
      const bool changed = app.wake();
      const bool events = std::exchange(g_happened, false);
      const bool asked = repaint_.take();
      const bool due = next_ && Clock::now() >= *next_;
      if ((changed || events || asked || due) && !draw(app, events)) break;
    }
  }

 private:
  // Closed, or gone from under the program (destroyed by another program), which then ends as
  // on a close, without drawing again.
  bool ended() const {
    return glfwWindowShouldClose(window_) || (destroyed_ && destroyed_->load());
  }

  // `events`: the frame is drawn for something that happened to the window. False, and no
  // frame begun, when the window has gone.
  bool draw(Application& app, bool events = false) {
    const bool rescaled = follow_scale();
    if ((fonts_.refresh() || rescaled) && frames_ > 0) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The window's size and the pointer have been read from it: a window that went before is
    // known gone now, and what was read of it is no size at all.
    if (ended()) return false;
    // What the backend read of the pointer gives way to the events' own order and places.
    const bool input_waits = g_input != nullptr && g_input->feed(ImGui::GetIO());
    to_points(ImGui::GetIO(), scale_);
    ImGui::NewFrame();
    Frame frame;
    app.update(frame);
    if (frame.changes_view() && g_input != nullptr) g_input->view_changed();
    ImGui::Render();
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    if (w > 0 && h > 0) {
      glViewport(0, 0, w, h);
      glClearColor(channel(kBackground, IM_COL32_R_SHIFT), channel(kBackground, IM_COL32_G_SHIFT),
                   channel(kBackground, IM_COL32_B_SHIFT), 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window_);
    }
    ++frames_;
    if (frame.closing()) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    next_ = frame.next_in() ? std::optional<Clock::time_point>(
                                  Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*frame.next_in())))
                            : std::nullopt;
    // One frame more, at once, after a frame that took input (the actions it returned are carried
    // out after it was drawn) or in which a window of the toolkit appeared (a dialog or a tip is
    // measured in its first frame and shown from its second), or while input waits for a frame.
    if (events || appeared() || input_waits) next_ = Clock::now();
    return true;
  }

  // Follows a change of the desktop's scale (the window moved to another monitor, the setting
  // changed): the fonts are baked again for it, and a free window keeps its size in points (the
  // dock places a docked one). True when the font atlas was rebuilt.
  bool follow_scale() {
    const float scale = desktop_scale(window_);
    if (scale == scale_) return false;
    const float was = scale_;
    scale_ = scale;
    const bool rebuilt = velmo_ui::theme::rescale(ImGui::GetCurrentContext(), fonts_, scale);
    if (glfwGetWindowAttrib(window_, GLFW_DECORATED) == GLFW_TRUE) {
      int w = 0;
      int h = 0;
      glfwGetWindowSize(window_, &w, &h);
      glfwSetWindowSizeLimits(window_, pixels(options_.min_width, scale),
                              pixels(options_.min_height, scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
      glfwSetWindowSize(window_, static_cast<int>(std::lround(w / was * scale)),
                        static_cast<int>(std::lround(h / was * scale)));
    }
    return rebuilt;
  }

  static bool appeared() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return std::any_of(g.Windows.begin(), g.Windows.end(),
                       [](const ImGuiWindow* w) { return w->Active && w->Appearing; });
  }

  // Waits for events (input, a repaint request, a wake), the application's next deadline or the
  // frame asked for, whichever comes first.
  void wait(Application& app) {
    std::optional<double> seconds = app.wait_seconds();
    if (next_) {
      const double left = std::chrono::duration<double>(*next_ - Clock::now()).count();
      seconds = seconds ? std::min(*seconds, left) : left;
    }
    if (!seconds) {
      glfwWaitEvents();
    } else if (*seconds > 0) {
      glfwWaitEventsTimeout(*seconds);
    } else {
      glfwPollEvents();
    }
  }

  GLFWwindow* window_;
  velmo_ui::theme::Fonts& fonts_;
  Repaint repaint_;
  const Options& options_;
  float scale_;
  std::shared_ptr<const std::atomic<bool>> destroyed_;
  long frames_ = 0;
  std::optional<Clock::time_point> next_;
};

}  // namespace

void Repaint::operator()() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->alive) return;
  state_->asked = true;
  glfwPostEmptyEvent();
}

void Repaint::wake() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->alive) glfwPostEmptyEvent();
}

bool Repaint::take() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->asked, false);
}

void Repaint::end() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->alive = false;
}

void Frame::repaint_after(double seconds) {
  seconds = std::max(seconds, 0.0);
  next_in_ = next_in_ ? std::min(*next_in_, seconds) : seconds;
}

void to_points(ImGuiIO& io, float scale) {
  if (!std::isfinite(scale) || scale <= 0) return;
  io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
  io.DisplayFramebufferScale =
      ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
  // The mark of a pointer away from the window stays as it is.
  if (ImGui::IsMousePosValid(&io.MousePos)) {
    io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
  }
}

bool on_some_display(const Rect& f, const std::vector<Display>& displays) {
  return std::any_of(displays.begin(), displays.end(), [&](const Display& d) {
    const Rect& s = d.frame;
    return f.x < s.x + s.w && s.x < f.x + f.w && f.y < s.y + s.h && s.y < f.y + f.h;
  });
}

velmo::Result<void, std::string> run(const Options& o, const Creator& creator) {
  {
    std::lock_guard<std::mutex> lock(g_error_mutex);
    g_last_error.clear();
  }
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) return velmo::Err(last_error("the window system could not be started"));
  // Points are this many pixels: the desktop's scale as the window will have it.
  const float scale = desktop_scale(nullptr);
  // The fonts are baked while the window and its drawing context are being made: neither needs
  // the other, and each takes a good part of the time to the first frame. No toolkit context
  // exists until both are done.
  auto bake = [scale] {
    return std::make_unique<velmo_ui::theme::Fonts>(velmo_ui::theme::fallback_fonts(), scale);
  };
  std::future<std::unique_ptr<velmo_ui::theme::Fonts>> baking;
  try {
    baking = std::async(std::launch::async, bake);
  } catch (const std::system_error&) {
    baking = std::async(std::launch::deferred, bake);  // no thread to spare: bake them here
  }

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_name.c_str());
  GLFWwindow* window = glfwCreateWindow(pixels(o.width, scale), pixels(o.height, scale),
                                        o.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    std::string e = last_error("the window could not be opened");
    glfwTerminate();
    return velmo::Err(std::move(e));
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwSetWindowSizeLimits(window, pixels(o.min_width, scale), pixels(o.min_height, scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  place(window, o, scale);
  note_events(window);
  // Watched until the toolkit has let go of it: the errors its end meets on a window that has
  // gone are expected then.
  const auto destroyed = velmo_ui::dock::x11::window::watch_destroyed(window);
  if (::Display* d = glfwGetX11Display()) velmo_ui::dock::x11::xlib::stamp_buttons(d);

  {
    const std::unique_ptr<velmo_ui::theme::Fonts> baked = baking.get();
    velmo_ui::theme::Fonts& fonts = *baked;
    ImGuiContext* imgui = ImGui::CreateContext(&fonts.atlas());
    ImGui::SetCurrentContext(imgui);
    velmo_ui::theme::apply(imgui, fonts);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    // The keyboard reaches the buttons: Tab moves the focus to them and Space presses them.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    velmo_ui::view::InputQueue input(glfw_modifiers());
    g_input = &input;
    glfwSetKeyCallback(window, key_arrived);
    glfwSetCharCallback(window, character_arrived);
    glfwSetScrollCallback(window, wheel_turned);
    ImGui_ImplOpenGL3_Init("#version 130");

    glfwShowWindow(window);
    CreationContext context{window, imgui, &fonts, Repaint()};
    {
      std::unique_ptr<Application> app = creator(context);
      Loop(window, fonts, context.repaint, o, scale, destroyed).run(*app);
      app->on_exit();
      if (o.after_exit) o.after_exit();
    }
    context.repaint.end();
    g_input = nullptr;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

}  // namespace velmo_window::native
