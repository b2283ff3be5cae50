// The web app's answers to device sign-in: the code, the token and the error bodies. Any body
// reads as the record or fails with a reason and a line; a record written back in the web app's
// form reads back equal.
#include <algorithm>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_api_client/device.h"

namespace velmo::fuzz {

namespace {

using velmo_api_client::device::DeviceCode;
using velmo_api_client::device::DeviceToken;
using velmo_api_client::device::OAuthError;

// Writes the code answer in the web app's member order. The complete verification URI is written
// only when the record has one, so a record without it writes no such member.
std::string write(const DeviceCode& c) {
  json::Writer w;
  w.begin_object()
      .member("device_code", c.device_code)
      .member("user_code", c.user_code)
      .member("verification_uri", c.verification_uri);
  if (c.verification_uri_complete) w.member("verification_uri_complete", *c.verification_uri_complete);
  w.member("expires_in", c.expires_in).member("interval", c.interval).end_object();
  return w.take();
}

// Writes the token answer. The device and user objects appear only when present, and an empty
// client or email is left out, so a user without an email writes as an empty object.
std::string write(const DeviceToken& t) {
  json::Writer w;
  w.begin_object().member("token", t.token);
  if (t.device) {
    w.key("device").begin_object().member("id", t.device->id).member("name", t.device->name);
    if (t.device->client) w.member("client", *t.device->client);
    w.end_object();
  }
  if (t.user) {
    w.key("user").begin_object();
    if (t.user->email) w.member("email", *t.user->email);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

// Round trip for either record: its written form must read, and must compare equal to the record
// it was written from.
template <class R>
void reads_back(const R& record) {
  std::string written = write(record);
  auto again = R::read(written);
  check(again.has_value(), "a written answer reads", written);
  check(*again == record, "a written answer reads back equal", written);
}

}  // namespace

void one(std::string_view data) {
  // Counts newlines plus one, so an empty body counts as one line; any line a refusal names must
  // fall from 1 to that count.
  auto lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')) + 1;
  if (auto code = DeviceCode::read(data)) {
    reads_back(*code);
  } else {
    check(!code.error().message.empty(), "a refused code says why");
    check(code.error().line >= 1 && code.error().line <= lines, "the line is within the body");
  }
  if (auto token = DeviceToken::read(data)) {
    reads_back(*token);
    (void)velmo_api_client::device::is_device_token(token->token);
  } else {
    check(token.error().line >= 1 && token.error().line <= lines, "the line is within the body");
  }
  // Reading an error answer gives a value, never a failure, and words(400) must give text even
  // when the body named no error.
  OAuthError e = OAuthError::read(data);
  std::string words = e.words(400);
  check(!words.empty(), "an error answer has words");
  // Only an answer with an error code is written back, and its code and optional description must
  // read back unchanged.
  if (!e.error.empty()) {
    json::Writer w;
    w.begin_object().member("error", e.error);
    if (e.error_description) w.member("error_description", *e.error_description);
    w.end_object();
    OAuthError again = OAuthError::read(w.text());
    check(again.error == e.error && again.error_description == e.error_description,
          "a written error answer reads back the same", w.text());
  }
}

}  // namespace velmo::fuzz
