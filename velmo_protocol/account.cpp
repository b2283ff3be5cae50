/*
 * Reads and writes the JSON answers of the account endpoints. read parses the text against a
 * record of known keys and hands the object to from_json. from_json walks it through a Fields
 * reader that removes each member as it takes it, so whatever is left over is kept as extra.
 * to_json writes the known members first and the extras after them. Errors are texts that name the
 * member and the type found. write_json emits a web-link request, is_web_link_path accepts three
 * paths, and web_host cuts a URL down to its host.
 */
#include "velmo_protocol/account.h"

#include <limits>

#include "base/json.h"

namespace velmo_protocol {
namespace {

using velmo::Err;
using Json = nlohmann::json;

// Reads the members of one record out of a JSON object, in the manner of the service's own
// reader: wrong types and missing required members fail; null is absent; the rest is extra.
class Fields {
 public:
  // extra_ starts as a copy of the whole object and shrinks with each take, so a key read twice is
  // missing the second time.
  Fields(const Json& object) : extra_(object) {}

  // A required or optional text.
  velmo::Result<std::optional<std::string>, std::string> text(const char* key, bool required) {
    auto v = take(key);
    // Null counts as absent. Since take has already removed the member, a null optional member
    // reads as empty and is not kept in extra either.
    if (!v || v->is_null()) return missing<std::string>(key, required);
    if (!v->is_string()) return Err(wrong(*v, "a string", key));
    return std::optional<std::string>(v->get<std::string>());
  }
  velmo::Result<std::optional<std::int64_t>, std::string> signed64(const char* key) {
    auto v = take(key);
    if (!v || v->is_null()) return std::optional<std::int64_t>{};
    // nlohmann stores parsed non-negative integers as unsigned, so both branches are needed. An
    // unsigned value above the int64 maximum falls through to the error.
    if (v->is_number_integer() && !v->is_number_unsigned())
      return std::optional<std::int64_t>(v->get<std::int64_t>());
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::optional<std::int64_t>(static_cast<std::int64_t>(v->get<std::uint64_t>()));
    return Err(wrong(*v, "i64", key));
  }
  velmo::Result<std::optional<std::uint64_t>, std::string> unsigned64(const char* key,
                                                                     bool required) {
    auto v = take(key);
    if (!v || v->is_null()) return missing<std::uint64_t>(key, required);
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    // A non-negative signed integer is accepted. A negative one reaches wrong, which names it "a
    // negative integer".
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
    return Err(wrong(*v, "u64", key));
  }
  // The raw value of a member (nothing when missing or null).
  std::optional<Json> take(const char* key) {
    auto it = extra_.find(key);
    if (it == extra_.end()) return std::nullopt;
    // The value is moved out before erase invalidates the iterator.
    Json v = std::move(*it);
    extra_.erase(it);
    return v;
  }
  // This moves the remaining members out, so it belongs after every read of the record.
  Json extra() { return std::move(extra_); }

 private:
  template <class T>
  velmo::Result<std::optional<T>, std::string> missing(const char* key, bool required) {
    if (required) return Err(std::string("missing field `") + key + "`");
    return std::optional<T>{};
  }
  static std::string wrong(const Json& v, const char* expected, const char* key) {
    std::string what = velmo::json::kind_name(v);
    if (v.is_number_integer() && v.is_number_unsigned() == false && v.get<std::int64_t>() < 0)
      what = "a negative integer";
    return "invalid type: " + what + ", expected " + expected + " for `" + key + "`";
  }

  Json extra_;
};

std::string not_object(const Json& v, const char* record) {
  return "invalid type: " + velmo::json::kind_name(v) + ", expected struct " + record;
}

// id and name are both required. Any other member of the device object goes to the device's own
// extra.
velmo::Result<MeDevice, std::string> device_from(const Json& v) {
  if (!v.is_object()) return Err(not_object(v, "MeDevice"));
  Fields f(v);
  MeDevice d;
  auto id = f.text("id", true);
  if (!id) return Err(id.error());
  auto name = f.text("name", true);
  if (!name) return Err(name.error());
  d.id = std::move(**id);
  d.name = std::move(**name);
  d.extra = f.extra();
  return d;
}

// The known keys of each answer: each may come only once; unknown keys may repeat.
const velmo::json::Record me_device_keys{{{"id"}, {"name"}}};
const velmo::json::Record me_keys{{{"principal"},
                                   {"email"},
                                   {"device", &me_device_keys},
                                   {"plan"},
                                   {"balance_micro_credits"},
                                   {"period_end"}}};
const velmo::json::Record web_link_keys{{{"url"}, {"expires_in"}}};

void write_extra(velmo::json::Writer& w, const Json& extra) {
  // Extras follow the object's own iteration order.
  for (auto it = extra.begin(); it != extra.end(); ++it) w.key(it.key()).value(*it);
}

}  // namespace

velmo::Result<MeResponse, std::string> MeResponse::read(std::string_view text) {
  auto parsed = velmo::json::parse(text, me_keys);
  if (!parsed) return Err(parsed.error());
  return from_json(*parsed);
}

velmo::Result<MeResponse, std::string> MeResponse::from_json(const Json& v) {
  if (!v.is_object()) return Err(not_object(v, "MeResponse"));
  Fields f(v);
  MeResponse r;
  auto principal = f.text("principal", true);
  if (!principal) return Err(principal.error());
  r.principal = std::move(**principal);
  auto email = f.text("email", false);
  if (!email) return Err(email.error());
  r.email = std::move(*email);
  // A device that is missing or null leaves r.device empty. A device that is present but not an
  // object fails as "expected struct MeDevice".
  if (auto device = f.take("device"); device && !device->is_null()) {
    auto d = device_from(*device);
    if (!d) return Err(d.error());
    r.device = std::move(*d);
  }
  auto plan = f.text("plan", false);
  if (!plan) return Err(plan.error());
  r.plan = std::move(*plan);
  // balance_micro_credits is optional and may be negative.
  auto balance = f.signed64("balance_micro_credits");
  if (!balance) return Err(balance.error());
  r.balance_micro_credits = *balance;
  auto period_end = f.text("period_end", false);
  if (!period_end) return Err(period_end.error());
  r.period_end = std::move(*period_end);
  r.extra = f.extra();
  return r;
}

// Empty optional members are left out, so a member read as null is not written back. Because
// extras come after the known members, the original key order is not kept.
std::string MeResponse::to_json() const {
  velmo::json::Writer w;
  w.begin_object().member("principal", principal);
  if (email) w.member("email", *email);
  if (device) {
    w.key("device").begin_object().member("id", device->id).member("name", device->name);
    write_extra(w, device->extra);
    w.end_object();
  }
  if (plan) w.member("plan", *plan);
  // A balance of 0 is still written, because the test is on presence and not on the value.
  if (balance_micro_credits) w.member("balance_micro_credits", *balance_micro_credits);
  if (period_end) w.member("period_end", *period_end);
  write_extra(w, extra);
  return w.end_object().take();
}

velmo::Result<WebLinkResponse, std::string> WebLinkResponse::read(std::string_view text) {
  auto parsed = velmo::json::parse(text, web_link_keys);
  if (!parsed) return Err(parsed.error());
  return from_json(*parsed);
}

velmo::Result<WebLinkResponse, std::string> WebLinkResponse::from_json(const Json& v) {
  if (!v.is_object()) return Err(not_object(v, "WebLinkResponse"));
  Fields f(v);
  WebLinkResponse r;
  auto url = f.text("url", true);
  if (!url) return Err(url.error());
  r.url = std::move(**url);
  // expires_in is required and must be a non-negative integer that fits in 64 bits.
  auto expires = f.unsigned64("expires_in", true);
  if (!expires) return Err(expires.error());
  r.expires_in = **expires;
  r.extra = f.extra();
  return r;
}

std::string WebLinkResponse::to_json() const {
  velmo::json::Writer w;
  w.begin_object().member("url", url).member("expires_in", expires_in);
  write_extra(w, extra);
  return w.end_object().take();
}

void write_json(velmo::json::Writer& w, const WebLinkRequest& request) {
  w.begin_object();
  // A protocol of 0 is left out. client is written by the write_json overload for its own type.
  if (request.protocol != 0) w.member("protocol", static_cast<std::uint64_t>(request.protocol));
  if (request.client) {
    w.key("client");
    write_json(w, *request.client);
  }
  w.member("path", request.path);
  write_extra(w, request.extra);
  w.end_object();
}

// Only these exact texts match; a trailing slash or a query string fails.
bool is_web_link_path(std::string_view path) {
  return path == "/account" || path == "/account/devices" || path == "/pricing";
}

std::string_view web_host(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (url.size() >= 4 && url.substr(0, 4) == "www.") url.remove_prefix(4);
  return url;
}

}  // namespace velmo_protocol
