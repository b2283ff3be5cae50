/*
 * Converts protocol messages to and from single JSON lines. read_line parses with duplicate keys
 * refused and dispatches on "type". It fills a Request, an Event or a RawResponse through small
 * helpers whose errors name the key and the kind that was found. A RawResponse becomes a Response
 * only through from_raw, which enforces that success carries a result and an id and that failure
 * carries an error. encode_line goes the other way through velmo::json::Writer: it writes "type"
 * first and turns a Response back into its raw form with to_raw.
 */
#include "bridge_client/wire.h"

#include <cstdlib>
#include <cstdio>

#include "base/json.h"

namespace bridge_client::wire {
namespace {

using velmo::Err;
using velmo::Result;
using Json = nlohmann::json;

// Quotes a key as JSON, so error texts show it as "id", in quotes.
std::string jquote(std::string_view s) {
  std::string out;
  velmo::json::append_quoted(out, s);
  return out;
}

std::string missing(std::string_view key) { return "missing field " + jquote(key); }

// The kind part of the text is whatever kind_name gives for the value that was found.
std::string wrong(std::string_view key, const Json& got, const char* expected) {
  return "invalid type for " + jquote(key) + ": " + velmo::json::kind_name(got) + ", expected " +
         expected;
}

// A required string member: absent gives "missing field", while null or any other kind gives the
// wrong-type error.
Result<std::string, std::string> text(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return Err(missing(key));
  if (!it->is_string()) return Err(wrong(key, *it, "a string"));
  return it->get<std::string>();
}

// An optional member that may also be null.
Result<std::optional<std::string>, std::string> optional_text(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Err(wrong(key, *it, "a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

// Absent and null both give an empty optional; any other non-object is an error.
Result<std::optional<Object>, std::string> optional_object(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<Object>();
  if (!it->is_object()) return Err(wrong(key, *it, "an object or null"));
  return std::optional<Object>(*it);
}

// Prefixes each member error with "error: ", so the nested field can be located in the message.
Result<ErrorBody, std::string> read_error_body(const Json& v) {
  if (!v.is_object()) return Err(wrong("error", v, "an object"));
  ErrorBody body;
  auto code = text(v, "code");
  if (!code) return Err("error: " + code.error());
  auto message = text(v, "message");
  if (!message) return Err("error: " + message.error());
  auto data = optional_object(v, "data");
  if (!data) return Err("error: " + data.error());
  body.code = std::move(*code);
  body.message = std::move(*message);
  body.data = std::move(*data);
  return body;
}

void write_error_body(velmo::json::Writer& w, const ErrorBody& e) {
  w.begin_object().member("code", e.code).member("message", e.message);
  // When there is no data, the member is left out rather than written as null.
  if (e.data) w.member("data", *e.data);
  w.end_object();
}

}  // namespace

// The checks run in this order, so a response with ok true that lacks both result and id reports
// the missing result. A failure may have no id. Only the member matching ok is kept, so a result
// beside ok false, or an error beside ok true, is dropped.
Result<Response, std::string> Response::from_raw(RawResponse raw) {
  if (raw.ok && !raw.result) return Err(std::string("ok response without a result object"));
  if (!raw.ok && !raw.error) return Err(std::string("error response without an error object"));
  if (raw.ok && !raw.id) return Err(std::string("ok response without an id"));
  Response r;
  r.id = std::move(raw.id);
  // The alternative chosen here is what ok() reports: index 0 means success.
  if (raw.ok)
    r.outcome = std::move(*raw.result);
  else
    r.outcome = std::move(*raw.error);
  return r;
}

// Exactly one of result and error is set, according to the outcome.
RawResponse Response::to_raw() const {
  RawResponse raw;
  raw.id = id;
  raw.ok = ok();
  if (ok())
    raw.result = result();
  else
    raw.error = error();
  return raw;
}

std::string encode_line(const Message& message) {
  velmo::json::Writer w;
  w.begin_object();
  if (auto* req = std::get_if<Request>(&message)) {
    w.member("type", "request").member("id", req->id).member("method", req->method);
    // Params that are not an object are written as {}, so the line always carries an object.
    w.member("params", req->params.is_object() ? req->params : Object::object());
  } else if (auto* resp = std::get_if<Response>(&message)) {
    RawResponse raw = resp->to_raw();
    // An absent id is written as null, so every response line has an "id" key.
    w.member("type", "response").key("id");
    if (raw.id)
      w.string(*raw.id);
    else
      w.null();
    w.member("ok", raw.ok);
    if (raw.result) w.member("result", *raw.result);
    if (raw.error) {
      w.key("error");
      write_error_body(w, *raw.error);
    }
  } else {
    const auto& ev = std::get<Event>(message);
    w.member("type", "event").member("event", ev.event);
    // Data that is not an object is written as {}, and ts always follows data.
    w.member("data", ev.data.is_object() ? ev.data : Object::object()).member("ts", ev.ts);
  }
  w.end_object();
  std::string line = w.take();
  // Writer output for these messages is not expected to be empty. If it is, the process aborts
  // instead of sending an empty line.
  if (line.empty()) {
    std::fputs("wire messages always serialize\n", stderr);
    std::abort();
  }
  line += '\n';
  return line;
}

Result<Message, std::string> read_line(std::string_view line) {
  // With Refuse, a line that repeats a key, such as two "id" members, fails here.
  auto parsed = velmo::json::parse(line, velmo::json::Repeated::Refuse);
  if (!parsed) return Err(std::move(parsed).error());
  const Json& v = *parsed;
  // Top-level arrays such as [1,2] are refused here.
  if (!v.is_object()) return Err("invalid type: " + velmo::json::kind_name(v) + ", expected an object");
  auto type = text(v, "type");
  if (!type) return Err(std::move(type).error());

  if (*type == "request") {
    Request req;
    auto id = text(v, "id");
    if (!id) return Err(std::move(id).error());
    auto method = text(v, "method");
    if (!method) return Err(std::move(method).error());
    req.id = std::move(*id);
    req.method = std::move(*method);
    // Params are optional: when absent, the default {} stays. When present, they must be an
    // object, and null is refused.
    if (auto it = v.find("params"); it != v.end()) {
      if (!it->is_object()) return Err(wrong("params", *it, "an object"));
      req.params = *it;
    }
    return Message(std::move(req));
  }
  if (*type == "response") {
    RawResponse raw;
    // Only responses accept an absent or null id.
    auto id = optional_text(v, "id");
    if (!id) return Err(std::move(id).error());
    raw.id = std::move(*id);
    auto ok = v.find("ok");
    if (ok == v.end()) return Err(missing("ok"));
    if (!ok->is_boolean()) return Err(wrong("ok", *ok, "a boolean"));
    raw.ok = ok->get<bool>();
    auto result = optional_object(v, "result");
    if (!result) return Err(std::move(result).error());
    raw.result = std::move(*result);
    // An error member that is null is treated as absent.
    if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
      auto body = read_error_body(*it);
      if (!body) return Err(std::move(body).error());
      raw.error = std::move(*body);
    }
    // The consistency checks between ok, id, result and error are left to from_raw.
    auto checked = Response::from_raw(std::move(raw));
    if (!checked) return Err(std::move(checked).error());
    return Message(std::move(*checked));
  }
  if (*type == "event") {
    Event ev;
    auto name = text(v, "event");
    if (!name) return Err(std::move(name).error());
    ev.event = std::move(*name);
    auto data = v.find("data");
    // Unlike request params, event data and ts are both required.
    if (data == v.end()) return Err(missing("data"));
    if (!data->is_object()) return Err(wrong("data", *data, "an object"));
    ev.data = *data;
    auto ts = v.find("ts");
    if (ts == v.end()) return Err(missing("ts"));
    if (!ts->is_number()) return Err(wrong("ts", *ts, "a number"));
    // Any JSON number is read as a double, so a ts of 1 becomes 1.0.
    ev.ts = ts->get<double>();
    return Message(std::move(ev));
  }
  return Err("unknown variant " + jquote(*type) +
             ", expected one of \"request\", \"response\", \"event\"");
}

}  // namespace bridge_client::wire
