// Index of this file:
// [SECTION] Small helpers
// [SECTION] The validation pass
// [SECTION] Requests, profile choices and texts
// [SECTION] What Lightroom changed by itself

#include "velmo_core/edit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/json.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "velmo_core/profiles.h"

namespace velmo_core::edit {

//-----------------------------------------------------------------------------------------------
// [SECTION] Small helpers
//-----------------------------------------------------------------------------------------------

namespace {

using Json = nlohmann::json;
using params::FileKind;
using params::Param;
using params::ParamKind;
using photo::PhotoModel;
using photo::Unavailable;
using velmo::numbers::shortest;

// Tolerance for comparing doubles in the range, equality and "already in effect" checks below.
constexpr double EPS = 1e-9;

// Only a present boolean true counts; a missing key, false, or a number such as 1 all read as
// false.
bool is_true(const Json& settings, std::string_view key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

// Null for a non-object or a missing key; the pointer is into object and lasts only while object
// is unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A whole value as an integer, any other as a floating-point number.
Json number_json(double v, bool integer) {
  // Whole numbers beyond the 64-bit range stay decimals: the cast would be undefined.
  constexpr double two_to_63 = 9223372036854775808.0;
  // -2^63 is included and 2^63 excluded because 2^63 itself does not fit in int64; for example 5.0
  // becomes the integer 5, and 1e19 stays a decimal.
  if (integer && v >= -two_to_63 && v < two_to_63) return static_cast<std::int64_t>(v);
  return v;
}

bool is_profile_amount(std::string_view name) {
  // Any name that params::normalize maps to the same text as "Profile Amount" counts; the key is
  // normalized once.
  static const std::string key = params::normalize("Profile Amount");
  return params::normalize(name) == key;
}

std::string quoted_list(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Three labels give "a", "b" or "c"; two give "a" or "b"; one is just quoted.
    if (i > 0) out += i + 1 == labels.size() ? " or " : ", ";
    out += "\"" + labels[i] + "\"";
  }
  return out;
}

using velmo::text::join;

// A fraction shown as a whole percentage: 0.85 gives "85".
std::string percent(double fraction) { return velmo::numbers::fixed(fraction * 100, 0); }

//-----------------------------------------------------------------------------------------------
// [SECTION] The validation pass
//-----------------------------------------------------------------------------------------------

// The running state of one validation pass.
class Pass {
 public:
  // Holds references to model, request and context, so all three must outlive the pass; rendered_
  // is true only for JPEG files.
  Pass(const PhotoModel& model, const EditRequest& request, const Context& context)
      : model_(model),
        request_(request),
        context_(context),
        rendered_(model.kind == FileKind::Jpeg),
        profile_name_(request.profile_name()) {
    // choice_ points into context_ and is set only when a profile name was given and its lookup
    // succeeded.
    if (profile_name_ && context_.profile && context_.profile->has_value())
      choice_ = &context_.profile->value();
  }

  // Each step adds problems rather than stopping, so one rejection lists every problem of the
  // batch. decide_target must run first because profile_step, adjustment and treatment read
  // target_. upright_reset, order_checks, white_balance and tone_curves read what the adjustments
  // wrote into out_.settings, so they run after them.
  velmo::Result<ValidEdit, std::vector<Problem>> run() {
    decide_target();
    if (request_.adjustments.empty() && request_.curves.empty() && !profile_name_)
      problem("batch", "no adjustments, curves or profile were given");
    bool amount_given = false;
    // profile_step also runs for a lone Profile Amount entry; adjustment() then skips that entry.
    for (const auto& a : request_.adjustments) amount_given = amount_given || is_profile_amount(a.name);
    if (profile_name_ || amount_given) profile_step();
    for (const auto& a : request_.adjustments) adjustment(a);
    upright_reset();
    order_checks();
    white_balance();
    tone_curves();

    // Any problem rejects the whole batch, and the changes and notes gathered so far are dropped.
    if (!problems_.empty()) return velmo::Err(std::move(problems_));
    // With no problems but no change, for example when every value is already current, the batch
    // is still rejected with a single problem.
    if (out_.changes.empty())
      return velmo::Err(std::vector<Problem>{
          {"batch", "every value given is already in effect, so there is nothing to change"}});
    return std::move(out_);
  }

 private:
  void problem(std::string subject, std::string message) {
    problems_.push_back({std::move(subject), std::move(message)});
  }
  void note(std::string text) { out_.notes.push_back(std::move(text)); }

  // The last Treatment adjustment of the batch, if any.
  const Adjustment* last_treatment() const {
    // Scanning from the end makes the last Black and White entry the one that decides.
    for (auto it = request_.adjustments.rbegin(); it != request_.adjustments.rend(); ++it) {
      const Param* p = params::find(it->name);
      if (p != nullptr && p->kind == ParamKind::Treatment) return &*it;
    }
    return nullptr;
  }

  // Step 1: whether the photo ends up black and white, and who decides it.
  void decide_target() {
    // A chosen profile decides over any Black and White entry; treatment() then only checks that
    // they agree.
    if (choice_ != nullptr) {
      target_ = choice_->monochrome;
      by_profile_ = true;
    } else if (const Adjustment* t = last_treatment()) {
      // 0.5 or more means black and white, the same threshold treatment() and format_value use.
      target_ = t->value >= 0.5;
    } else {
      // Without a profile or a Black and White entry, the photo keeps its stored state.
      target_ = is_true(model_.settings, "ConvertToGrayscale");
    }
  }

  const params::Ranges::Table& table() const {
    return params::Ranges::embedded().for_kind(model_.kind);
  }

  // Step 3: the profile and its amount.
  void profile_step() {
    // Problems go under "profile" when a name was given, else under "Profile Amount".
    const std::string subject = profile_name_ ? "profile" : "Profile Amount";
    std::optional<double> amount_request;
    // Only the first Profile Amount entry is read.
    for (const auto& a : request_.adjustments) {
      if (is_profile_amount(a.name)) {
        amount_request = a.value;
        break;
      }
    }
    const Json* current_look = model_.look();
    // Rendered files are refused even when they carry a look.
    if (current_look == nullptr || rendered_) {
      problem(subject,
              "profiles can be changed only on raw files here (a JPEG or other rendered file has "
              "no profile table that undo could restore)");
      return;
    }
    const Json* name_value = member(*current_look, "Name");
    // Missing fields default to the name "?" and an amount of 1.0, that is 100 %.
    std::string current_name = name_value && name_value->is_string() ? name_value->get<std::string>() : "?";
    const Json* amount_value = member(*current_look, "Amount");
    double current_amount =
        amount_value && amount_value->is_number() ? amount_value->get<double>() : 1.0;
    const Json* sa_value = member(*current_look, "SupportsAmount");
    bool current_supports_amount = sa_value && sa_value->is_boolean() && sa_value->get<bool>();

    Json new_look;
    std::string new_name;
    bool new_supports_amount = false;
    bool new_monochrome = false;
    double new_amount = 1;
    if (profile_name_) {
      // A name was given, but the context carries no lookup result at all.
      if (!context_.profile) {
        problem("profile", "the profile " + velmo::quote::debug(*profile_name_) +
                               " could not be looked up");
        return;
      }
      // The lookup failed, and its error text becomes the problem.
      if (!context_.profile->has_value()) {
        problem("profile", context_.profile->error());
        return;
      }
      const ProfileChoice& c = context_.profile->value();
      new_look = c.look;
      new_name = c.name;
      new_supports_amount = c.supports_amount;
      new_monochrome = c.monochrome;
      new_amount = c.amount;
      // A Black and White entry that contradicts the chosen profile stops the profile step here.
      if (const Adjustment* t = last_treatment(); t != nullptr && (t->value >= 0.5) != c.monochrome) {
        problem("profile", "the profile \"" + c.name + "\" is " +
                               (c.monochrome ? "black and white" : "in colour") +
                               ", so Black and White cannot be " + (t->value >= 0.5 ? "1" : "0") +
                               " in the same batch; leave Black and White out, the profile sets it");
        return;
      }
    } else {
      // Amount only: the current look, name and slider support are kept, and the monochrome state
      // is the stored one.
      new_look = *current_look;
      new_name = current_name;
      new_supports_amount = current_supports_amount;
      new_monochrome = is_true(model_.settings, "ConvertToGrayscale");
    }

    if (amount_request) {
      params::Range range{0, 200};
      // The range is 0 to 200 unless the embedded raw table has a ProfileAmount row.
      if (auto row = params::Ranges::row(params::Ranges::embedded().raw, "ProfileAmount")) range = *row;
      double v = *amount_request;
      // The range test uses the value rounded half away from zero, so with a maximum of 200, 200.4
      // passes as 200 and 200.5 fails as 201.
      double r = velmo::numbers::round_half_away(v);
      if (!std::isfinite(v) || r < range.min - EPS || r > range.max + EPS) {
        problem(subject, "Profile Amount " + shortest(v) + " is outside the allowed range " +
                             shortest(range.min) + " to " + shortest(range.max));
        return;
      }
      // A profile without an amount slider still accepts exactly 100, its only amount: 100 gives
      // 1.0 and 85 is refused.
      if (new_supports_amount || std::fabs(r - 100) <= EPS) {
        new_amount = r / 100;
      } else {
        problem(subject, "the profile \"" + new_name +
                             "\" has no amount slider; only Lightroom's creative and some "
                             "third-party profiles do");
        return;
      }
    }

    // The amount is stored whole when it is whole: 1.0 is written as 1 and 0.85 stays 0.85.
    if (new_look.is_object())
      new_look["Amount"] = number_json(new_amount, new_amount == std::trunc(new_amount));

    const Json* new_uuid = member(new_look, "UUID");
    const Json* current_uuid = member(*current_look, "UUID");
    // Same profile means both UUIDs are absent, or both are present and equal; one missing counts
    // as different.
    bool same_uuid = (new_uuid == nullptr && current_uuid == nullptr) ||
                     (new_uuid != nullptr && current_uuid != nullptr && *new_uuid == *current_uuid);
    // The same profile at the same amount only adds a note; nothing is written, so run() may still
    // reject the batch for having no change.
    if (same_uuid && std::fabs(new_amount - current_amount) < EPS) {
      note("the profile was already " + current_name + " at " + percent(current_amount) + " %");
      return;
    }

    // The percentage is shown only when the profile has an amount slider or is not at 100 %, as in
    // "name at 85 %".
    std::string before = current_supports_amount || std::fabs(current_amount - 1) > EPS
                             ? current_name + " at " + percent(current_amount) + " %"
                             : current_name;
    std::string after = new_supports_amount || std::fabs(new_amount - 1) > EPS
                            ? new_name + " at " + percent(new_amount) + " %"
                            : new_name;
    out_.changes.push_back({"Profile", std::move(before), std::move(after)});
    out_.settings["Look"] = std::move(new_look);

    bool current = is_true(model_.settings, "ConvertToGrayscale");
    // The flag is written unless the target, the new profile and the stored flag all agree.
    if (!(target_ == new_monochrome && new_monochrome == current))
      out_.settings["ConvertToGrayscale"] = new_monochrome;
    const Json* stored = member(model_.settings, "ConvertToGrayscale");
    bool was_same = stored != nullptr && stored->is_boolean() && stored->get<bool>() == new_monochrome;
    // The note appears when a stored flag differs, including one that is not a boolean, or when
    // none is stored and the new profile is monochrome.
    if (stored != nullptr && !was_same) {
      note(new_monochrome ? new_name + " is a black and white profile, so the photo is now black and white"
                          : new_name + " is a colour profile, so the photo is in colour again");
    } else if (stored == nullptr && new_monochrome) {
      note(new_name + " is a black and white profile, so the photo is now black and white");
    }
  }

  // The range text of an entry's slider.
  std::string range_text(const Param& p, const params::Range& range) const {
    std::string text = velmo::numbers::fixed(range.min, p.decimals) + " to " +
                       velmo::numbers::fixed(range.max, p.decimals);
    // Only raw files show Temp in kelvin; a rendered file's Temp has no unit.
    if (p.label == "Temp" && !rendered_) text += " K";
    return text;
  }

  // The value check of one entry; the accepted value, or a problem added.
  std::optional<double> check_value(const Param& p, const params::Range& range, double v) {
    if (!std::isfinite(v)) {
      // A non-finite value gets the slider's standard problem for this label.
      problems_.push_back(slider::Slider::problem(p.label));
      return std::nullopt;
    }
    // r serves only the Choice test; Switch and Treatment test the raw value, so 0.9999 is
    // refused.
    double r = slider::round_to_decimals(v, p.decimals);
    if ((p.kind == ParamKind::Switch || p.kind == ParamKind::Treatment) && v != 0 && v != 1) {
      problem(p.label, shortest(v) + " must be 0 (off) or 1 (on)");
      return std::nullopt;
    }
    if (p.kind == ParamKind::Choice) {
      const double first = p.first;
      const double count = static_cast<double>(p.labels.size());
      // A choice must already be whole within EPS, and lie both in the table range and in [first,
      // first + label count). With first 0 and three labels, only 0, 1 and 2 pass.
      if (r < range.min - EPS || r < first || r > range.max + EPS || r >= first + count ||
          std::fabs(r - v) > EPS) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < p.labels.size(); ++i)
          items.push_back(std::to_string(p.first + i) + " " + p.labels[i]);
        problem(p.label, shortest(v) + " is not one of " + join(items, ", "));
        return std::nullopt;
      }
    }
    // The slider check does the final range test and may add a note; the lambda captures p by
    // reference and is used only during check.
    slider::Slider s{range_text(p, range), p.label,
                     [&](double x) { return format_value(p, rendered_, x); }, range.min,
                     range.max, p.decimals};
    auto checked = s.check(v);
    if (!checked) {
      problems_.push_back(std::move(checked).error());
      return std::nullopt;
    }
    if (checked->note) note(*checked->note);
    return checked->value;
  }

  // Step 4: one adjustment.
  void adjustment(const Adjustment& a) {
    // Profile Amount was already handled by profile_step.
    if (is_profile_amount(a.name)) return;
    const Param* p = params::find(a.name);
    if (p == nullptr) {
      auto suggestions = params::suggestions(a.name);
      std::string message = "not an adjustment you can change";
      if (!suggestions.empty()) message += "; did you mean " + quoted_list(suggestions) + "?";
      problem(a.name, std::move(message));
      return;
    }
    // When seen_.first yields a problem for this label, that problem replaces the entry; seen_ is
    // read again by upright_reset.
    if (auto repeat = seen_.first(p->label)) {
      problems_.push_back(std::move(*repeat));
      return;
    }
    // lens_scale_allowed adds its own problem when it refuses.
    if (!lens_scale_allowed(*p)) return;

    bool via_switch = false;
    params::Range range;
    auto r = model_.range(*p);
    if (r) {
      range = *r;
    } else {
      Unavailable why = r.error();
      // The slider is missing only because of the current black-and-white state, and the batch
      // switches that state. For example, a B&W mix slider on a colour photo when Black and White
      // is set to 1. The range then comes from the table row of the controller.
      if ((why == Unavailable::NotBlackAndWhite && target_) ||
          (why == Unavailable::BlackAndWhite && !target_)) {
        auto row = params::Ranges::row(table(), p->controller);
        if (!row) {
          problem(p->label, "not available on this photo");
          return;
        }
        range = *row;
        via_switch = true;
      } else {
        switch (why) {
          case Unavailable::BlackAndWhite:
            problem(p->label,
                    "not available: this photo is black and white, so it has no HSL mixer, "
                    "Vibrance or Saturation");
            break;
          case Unavailable::NotBlackAndWhite:
            problem(p->label,
                    "not available: the B&W mix exists only for a black and white photo; set "
                    "\"Black and White\" to 1 in the same batch");
            break;
          case Unavailable::Absent:
          case Unavailable::NoRange:
            problem(p->label, "not available on this photo");
            break;
        }
        return;
      }
    }

    auto accepted = check_value(*p, range, a.value);
    if (!accepted) return;
    const double value = *accepted;

    // "?" is shown as the old value when the value is unknown or belongs to the other mode.
    std::string before = "?";
    // After a mode switch, the stored value belongs to the other mode, so it is not compared.
    if (!via_switch) {
      if (auto current = model_.value(*p)) {
        if (std::fabs(*current - value) < EPS) {
          note(p->label + " was already " + format_value(*p, rendered_, value));
          return;
        }
        before = format_value(*p, rendered_, *current);
      }
    }

    if (p->kind == ParamKind::Treatment) {
      treatment(*p, value, before);
      return;
    }

    if (model_.panel_off(p->group)) {
      std::string text = "the " + std::string(params::panel(p->group)) +
                         " panel is switched off in Lightroom, so " +
                         std::string(params::display_name(p->group)) +
                         " has no visible effect until the photographer turns it on";
      // The same panel-off note is added once per batch, however many of its sliders change.
      if (std::find(out_.notes.begin(), out_.notes.end(), text) == out_.notes.end()) note(text);
    }

    // The key depends on the file kind, and a zero-decimal slider is stored as an integer.
    out_.settings[p->key_for(model_.kind)] = number_json(value, p->decimals == 0);
    out_.changes.push_back({p->label, before, format_value(*p, rendered_, value)});
  }

  // The Profile Distortion and Profile Vignetting sliders need a lens profile Lightroom found.
  bool lens_scale_allowed(const Param& p) {
    const std::string& key = p.key;
    // Only keys that begin with LensProfile and end with Scale are limited; every other entry
    // passes.
    if (key.size() < 11 || key.rfind("LensProfile", 0) != 0 ||
        key.compare(key.size() - 5, 5, "Scale") != 0)
      return true;
    // Scaling needs a found profile name, corrections enabled now, and not switched off in this
    // batch. Turning them on in the same batch is not enough, because Lightroom must first find
    // the profile.
    bool has_profile = model_.settings.contains("LensProfileName");
    auto enable = model_.number("LensProfileEnable");
    bool enabled = enable && *enable == 1;
    bool on_after = enabled;
    // The first Enable Profile Corrections entry of the batch decides on_after.
    for (const auto& a : request_.adjustments) {
      const Param* q = params::find(a.name);
      if (q != nullptr && q->key == "LensProfileEnable") {
        on_after = a.value >= 0.5;
        break;
      }
    }
    if (has_profile && enabled && on_after) return true;
    // Enabled but without a profile gets one message; corrections off, or switched off in this
    // batch, get the other.
    if (!has_profile && enabled)
      problem(p.label,
              "not available: Lightroom found no lens profile for this lens, so there is nothing "
              "to scale");
    else
      problem(p.label,
              "not available yet: turn on Enable Profile Corrections in one batch; once Lightroom "
              "has found a profile for the lens, set this in a later batch");
    return false;
  }

  // The black-and-white treatment.
  void treatment(const Param& p, double r, const std::string& before) {
    const bool grey = r >= 0.5;
    if (by_profile_) {
      // When the profile agrees, nothing is written here, because profile_step already wrote the
      // look and the flag.
      if (grey == choice_->monochrome) return;
      problem(p.label, "the profile \"" + choice_->name + "\" is " +
                           (choice_->monochrome ? "black and white" : "in colour") +
                           ", so Black and White cannot be " + shortest(r) + " in the same batch");
      return;
    }
    if (const Json* current = model_.look()) {
      Json look;
      const Json* params_value = member(*current, "Parameters");
      bool current_grey = params_value != nullptr && is_true(*params_value, "ConvertToGrayscale");
      // Going black and white takes the monochrome fixture look. Leaving a grey look takes the
      // context's colour look, or the fixture colour look when the context has none. Otherwise the
      // current look is written back unchanged.
      if (grey)
        look = monochrome_look();
      else if (current_grey)
        look = context_.colour_look ? *context_.colour_look : colour_look();
      else
        look = *current;
      const Json* name = member(look, "Name");
      note("the profile is now " + (name && name->is_string() ? name->get<std::string>() : "?"));
      out_.settings["Look"] = std::move(look);
    } else if (!rendered_) {
      problem(p.label,
              "not available: this raw photo has no profile table, and black and white has only "
              "been verified with one");
      return;
    }
    out_.settings["ConvertToGrayscale"] = grey;
    out_.changes.push_back({p.label, before, format_value(p, rendered_, r)});
  }

  // Step 5: Upright puts the Transform sliders the batch did not name back to neutral.
  void upright_reset() {
    // Runs only when this batch writes Upright.
    if (!out_.settings.contains("PerspectiveUpright")) return;
    std::vector<std::string> reset;
    for (const Param& p : params::catalogue()) {
      if (p.kind != ParamKind::Slider || p.group != params::Group::Transform) continue;
      // Transform sliders named in the batch keep their new values.
      if (seen_.contains(p.label)) continue;
      // Neutral is 100 for PerspectiveScale and 0 for every other Transform slider.
      const double neutral = p.key == "PerspectiveScale" ? 100 : 0;
      auto current = model_.value(p);
      // Sliders with no known value, or already neutral within EPS, are left alone and get no
      // change entry.
      if (!current || std::fabs(*current - neutral) < EPS) continue;
      out_.settings[p.key] = number_json(neutral, p.decimals == 0);
      out_.changes.push_back(
          {p.label, format_value(p, rendered_, *current), format_value(p, rendered_, neutral)});
      reset.push_back(p.label);
    }
    if (!reset.empty())
      note("Upright resets the Transform sliders, as Lightroom's panel does (" + join(reset, ", ") +
           " back to neutral); set them in a later batch to fine-tune on top of Upright");
  }

  // Step 6: linked sliders must keep their order.
  void order_checks() {
    static const std::vector<std::vector<std::string>> groups{
        {"Parametric Shadows Split", "Parametric Midtones Split", "Parametric Highlights Split"},
        {"Defringe Purple Hue Low", "Defringe Purple Hue High"},
        {"Defringe Green Hue Low", "Defringe Green Hue High"},
    };
    for (const auto& labels : groups) {
      std::vector<const Param*> members;
      bool touched = false;
      for (const auto& label : labels) {
        const Param* p = params::find(label);
        // Stops the program when a label in these groups is missing from the catalogue.
        if (p == nullptr) std::abort();  // the catalogue holds these labels
        members.push_back(p);
        // A group is checked only when the batch writes at least one of its members.
        touched = touched || out_.settings.contains(p->key_for(model_.kind));
      }
      if (!touched) continue;
      std::vector<double> values;
      for (const Param* p : members) {
        const std::string& key = p->key_for(model_.kind);
        std::optional<double> v;
        // The batch's new value is used where there is one, else the photo's stored number.
        if (auto it = out_.settings.find(key); it != out_.settings.end() && it->is_number())
          v = it->get<double>();
        else
          v = model_.number(key);
        // If any member has no value, the group is skipped by the size test below.
        if (!v) break;
        values.push_back(*v);
      }
      if (values.size() != members.size()) continue;
      bool increasing = true;
      // The order must be strict, so equal neighbours such as 25, 25, 75 are refused.
      for (std::size_t i = 1; i < values.size(); ++i) increasing = increasing && values[i - 1] < values[i];
      if (increasing) continue;
      std::vector<std::string> items;
      for (std::size_t i = 0; i < values.size(); ++i)
        items.push_back(members[i]->label + " " + shortest(values[i]));
      problem(labels.front(), "these must increase from first to last, but would be " + join(items, ", "));
    }
  }

  // Step 7: a white-balance slider makes the white balance "Custom".
  void white_balance() {
    bool touched = false;
    for (const char* key : {"Temperature", "Tint", "IncrementalTemperature", "IncrementalTint"})
      touched = touched || out_.settings.contains(key);
    if (!touched) return;
    const Json* wb = member(model_.settings, "WhiteBalance");
    // Writing any of these four keys sets WhiteBalance to "Custom" unless it is stored as "Custom"
    // already.
    if (wb == nullptr || !wb->is_string() || wb->get<std::string>() != "Custom")
      out_.settings["WhiteBalance"] = "Custom";
  }

  // Step 8: point curves.
  void tone_curves() {
    std::vector<curve::Channel::Value> seen;
    // Indexed by channel index; holds the points this batch writes, for the name choice below.
    std::array<std::optional<curve::Points>, 4> written;
    bool changed = false;
    for (const auto& input : request_.curves) {
      auto channel = curve::Channel::parse(input.channel);
      if (!channel) {
        problem("Tone curve (" + input.channel + ")", "the channel must be master, red, green or blue");
        continue;
      }
      const std::string subject = "Tone curve (" + std::string(channel->name()) + ")";
      // A second entry for the same channel is refused, even under another spelling such as "rgb"
      // after "master".
      if (std::find(seen.begin(), seen.end(), *channel) != seen.end()) {
        problem(subject, "given more than once in this batch");
        continue;
      }
      seen.push_back(*channel);
      // Photos with extended curves refuse every curve entry of the batch.
      if (model_.extended_curves()) {
        problem(subject,
                "the tone curves on this photo have more than 16 points (set by hand in "
                "Lightroom), and curves like that cannot be changed from here");
        continue;
      }
      auto checked = curve::validate(input.points);
      if (!checked) {
        problem(subject, checked.error());
        continue;
      }
      for (auto& n : checked->notes) note(std::move(n));
      auto current = model_.curve(channel->index());
      // An unchanged curve gives a note and writes nothing.
      if (current && *current == checked->points) {
        note(subject + " was already " + curve::describe(checked->points));
        continue;
      }
      out_.settings[std::string(channel->key())] = curve::flatten(checked->points);
      out_.changes.push_back(
          {subject, current ? curve::describe(*current) : "?", curve::describe(checked->points)});
      written[channel->index()] = std::move(checked->points);
      changed = true;
    }
    // The curve name and the panel-off note are handled only when some curve was written.
    if (!changed) return;
    const Json* enable = member(model_.settings, "EnableToneCurve");
    if (enable != nullptr && enable->is_boolean() && !enable->get<bool>())
      note("the Tone Curve panel is switched off in Lightroom, so curves have no visible effect "
           "until the photographer turns it on");
    std::string name = "Linear";
    for (auto c : curve::Channel::ALL) {
      const int i = curve::Channel(c).index();
      // Each channel uses its new points if this batch wrote them, else its stored curve. A
      // channel with neither counts as linear, so "Custom" needs at least one non-linear curve.
      std::optional<curve::Points> points = written[i] ? written[i] : model_.curve(i);
      if (points && !curve::is_linear(*points)) {
        name = "Custom";
        break;
      }
    }
    const Json* stored = member(model_.settings, "ToneCurveName2012");
    // The name is written only when the stored one is missing, not a string, or different.
    if (stored == nullptr || !stored->is_string() || stored->get<std::string>() != name)
      out_.settings["ToneCurveName2012"] = name;
  }

  const PhotoModel& model_;
  const EditRequest& request_;
  const Context& context_;
  const bool rendered_;
  const std::optional<std::string> profile_name_;
  // Non-null exactly when decide_target sets by_profile_; treatment() dereferences it only then.
  const ProfileChoice* choice_ = nullptr;
  // Whether the photo ends black and white once this batch applies.
  bool target_ = false;
  bool by_profile_ = false;
  slider::Seen seen_;
  std::vector<Problem> problems_;
  ValidEdit out_;
};

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Requests, profile choices and texts
//-----------------------------------------------------------------------------------------------

std::optional<std::string> EditRequest::profile_name() const {
  if (!profile) return std::nullopt;
  // A name of only white space counts as no profile.
  auto trimmed = velmo::text::trim(*profile);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ProfileChoice ProfileChoice::from_look(const nlohmann::json& look) {
  ProfileChoice c;
  c.look = look;
  const Json* name = member(look, "Name");
  // Missing fields default to the name "?" and an amount of 1.0; monochrome is read from the
  // look's Parameters.
  c.name = name && name->is_string() ? name->get<std::string>() : "?";
  const Json* amount = member(look, "Amount");
  c.amount = amount && amount->is_number() ? amount->get<double>() : 1.0;
  const Json* parameters = member(look, "Parameters");
  c.monochrome = parameters != nullptr && is_true(*parameters, "ConvertToGrayscale");
  c.supports_amount = is_true(look, "SupportsAmount");
  return c;
}

velmo::Result<ProfileChoice, std::string> ProfileChoice::from_profile(
    const profiles::Profile& profile, const nlohmann::json* current_look) {
  // The look is built at amount 1 from the current look, and a build error is passed on unchanged.
  auto look = profiles::look(profile, current_look, 1);
  if (!look) return velmo::Err(std::move(look).error());
  ProfileChoice c;
  c.name = profile.name;
  c.look = std::move(*look);
  c.amount = 1;
  c.monochrome = profile.monochrome;
  c.supports_amount = profile.supports_amount;
  return c;
}

velmo::Result<ValidEdit, std::vector<Problem>> validate_with(const photo::PhotoModel& model,
                                                             const EditRequest& request,
                                                             const Context& context) {
  return Pass(model, request, context).run();
}

std::string describe_problems(const std::vector<Problem>& problems) {
  std::string out = "Nothing was applied; the batch was rejected:\n";
  for (const auto& p : problems) out += "- " + p.to_string() + "\n";
  out += "Send one corrected batch with every adjustment you still want.";
  return out;
}

std::string format_value(const params::Param& p, bool rendered, double x) {
  switch (p.kind) {
    case ParamKind::Switch:
      return x >= 0.5 ? "on" : "off";
    case ParamKind::Treatment:
      return x >= 0.5 ? "Black & White" : "Color";
    case ParamKind::Choice: {
      // Rounds, then offsets by first: with first 1, the value 2.4 picks labels[1]; an index
      // outside the labels falls through to the number.
      double i = velmo::numbers::round_half_away(x) - p.first;
      if (i >= 0 && i < static_cast<double>(p.labels.size()))
        return p.labels[static_cast<std::size_t>(i)];
      break;
    }
    case ParamKind::Slider:
      if (!rendered && p.group == params::Group::WhiteBalance && p.label == "Temp")
        return velmo::numbers::fixed(x, 0) + " K";
      break;
  }
  std::string s = velmo::numbers::fixed(x, p.decimals);
  // A zero written with a sign, such as "-0.0", loses the minus.
  if (s.find_first_not_of("-0.") == std::string::npos) return s.substr(s.find_first_not_of('-'));
  // Positive values get "+" when the slider's range goes below zero, for example 15 on -100 to 100
  // gives "+15".
  if (x > 0) {
    const auto& table = params::Ranges::embedded().for_kind(rendered ? FileKind::Jpeg : FileKind::Raw);
    auto row = params::Ranges::row(table, p.controller);
    if (row && row->min < 0) return "+" + s;
  }
  return s;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] What Lightroom changed by itself
//-----------------------------------------------------------------------------------------------

std::optional<std::string> crop_changed_by_lightroom(const photo::PhotoModel& before,
                                                     const photo::PhotoModel& after, const nlohmann::json& sent,
                                                     const std::optional<crop::Geometry>& geometry) {
  const photo::Crop was = before.crop();
  const photo::Crop now = after.crop();
  // Every edge and the angle within 1e-4 counts as no change.
  if (std::fabs(was.left - now.left) <= 1e-4 && std::fabs(was.top - now.top) <= 1e-4 &&
      std::fabs(was.right - now.right) <= 1e-4 && std::fabs(was.bottom - now.bottom) <= 1e-4 &&
      std::fabs(was.angle - now.angle) <= 1e-4)
    return std::nullopt;
  // If the batch sent any Crop key other than CropConstrainToWarp, the crop change was asked for,
  // so no note is made.
  if (sent.is_object())
    for (auto it = sent.begin(); it != sent.end(); ++it)
      if (it.key().size() >= 4 && it.key().rfind("Crop", 0) == 0 && it.key() != "CropConstrainToWarp")
        return std::nullopt;
  const auto constrain = after.number("CropConstrainToWarp");
  const std::string reason = constrain && *constrain == 1
                                 ? "Constrain Crop is on, and it keeps the blank edges of the transform out of the frame"
                                 : "after the transform changed";
  // Without geometry, no pixel sizes can be given.
  if (!geometry)
    return "Lightroom changed the crop by itself (" + reason + "); the crop tool's reset brings back the whole image";
  const crop::Reframe change = crop::reframe(was, now, *geometry);
  // A lost frame uses the reframe's own wording instead of the pixel sizes.
  if (change.lost()) return change.by_lightroom(reason);
  return "Lightroom changed the crop by itself (" + reason + "): the frame went from " +
         std::to_string(change.before_width) + "x" + std::to_string(change.before_height) + " to " +
         std::to_string(change.after_width) + "x" + std::to_string(change.after_height) + " px";
}

std::vector<std::string> changed_by_lightroom(const photo::PhotoModel& before, const photo::PhotoModel& after,
                                              const nlohmann::json& sent,
                                              const std::optional<crop::Geometry>& geometry) {
  std::vector<std::string> notes;
  const bool sent_object = sent.is_object();
  for (const Param& p : params::catalogue()) {
    // Black and White is skipped here.
    if (p.kind == ParamKind::Treatment) continue;
    // JPEG files use the entry's JPEG key where it has one.
    const std::string& key = p.jpeg_key && after.kind == FileKind::Jpeg ? *p.jpeg_key : p.key;
    // Keys the batch sent were changed on request, not by Lightroom.
    if (sent_object && sent.contains(key)) continue;
    const auto old_value = before.value(p);
    const auto new_value = after.value(p);
    // A note needs both values present and a difference over 1e-6; a NaN difference fails the test
    // and is skipped.
    if (!old_value || !new_value || !(std::fabs(*old_value - *new_value) > 1e-6)) continue;
    notes.push_back("Lightroom also changed " + p.label + " from " +
                    format_value(p, before.kind == FileKind::Jpeg, *old_value) + " to " +
                    format_value(p, after.kind == FileKind::Jpeg, *new_value));
  }
  if (auto note = crop_changed_by_lightroom(before, after, sent, geometry)) notes.push_back(std::move(*note));

  // Reported only when the batch sent Enable Profile Corrections as 1.
  if (const Json* lens = sent_object ? member(sent, "LensProfileEnable") : nullptr;
      lens && lens->is_number() && lens->get<double>() == 1) {
    const Json* name = member(after.settings, "LensProfileName");
    if (name && name->is_string())
      notes.push_back("Lightroom applied the lens profile \"" + name->get<std::string>() + "\"");
    else
      notes.emplace_back(
          "Lightroom found no lens profile for this lens (converted DNGs often carry built-in corrections "
          "instead), so profile corrections change nothing here");
  }
  if (const Json* upright = sent_object ? member(sent, "PerspectiveUpright") : nullptr;
      upright && upright->is_number_integer()) {
    // The Upright mode may be stored as an unsigned or a signed integer; both are read for the
    // test and for the key suffix.
    const bool positive = upright->is_number_unsigned() ? upright->get<std::uint64_t>() >= 1
                                                        : upright->get<std::int64_t>() >= 1;
    const std::string n = upright->is_number_unsigned() ? std::to_string(upright->get<std::uint64_t>())
                                                        : std::to_string(upright->get<std::int64_t>());
    // A mode of 1 or more with no UprightTransform_ key for that mode in the new settings gets a
    // warning.
    if (positive && !(after.settings.is_object() && after.settings.contains("UprightTransform_" + n)))
      notes.emplace_back("Lightroom did not report an Upright transform for this mode yet; check the render");
  }
  return notes;
}

nlohmann::json fixture_look(std::string_view dump_text) {
  // Repeated keys are refused; a fixture that fails to parse or lacks Look stops the program.
  auto parsed = velmo::json::parse(dump_text, velmo::json::Repeated::Refuse);
  if (!parsed || !parsed->is_object() || !parsed->contains("Look")) {
    std::fputs("velmo-window: fixture look\n", stderr);
    std::abort();
  }
  return (*parsed)["Look"];
}

const nlohmann::json& colour_look() {
  // Parsed once, on first use, and shared by every later call.
  static const Json look = fixture_look(photo::defaults::RAW.text());
  return look;
}

const nlohmann::json& monochrome_look() {
  static const Json look = fixture_look(photo::defaults::MONOCHROME.text());
  return look;
}

}  // namespace velmo_core::edit
