// The bodies of failed answers and the error events of a stream: any body gives an error with a
// kind and a readable text, and an error written back in the service's form reads back the same.
#include <string>

#include <nlohmann/json.hpp>

#include "anthropic/error.h"
#include "anthropic/stream.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

using anthropic::error::ApiError;
using anthropic::error::Error;

// The service's error form: {"type":"error","error":{"type","message",details...},"request_id"}.
std::string envelope(const ApiError& e) {
  json::Writer w;
  w.begin_object().member("type", "error").key("error").begin_object();
  w.member("type", e.kind).member("message", e.message);
  for (const auto& [key, value] : e.details.items()) w.member(key, value);
  w.end_object();
  if (e.request_id) w.member("request_id", *e.request_id);
  w.end_object();
  return w.take();
}

}  // namespace

void one(std::string_view data) {
  std::uint16_t status = data.empty() ? 500 : static_cast<std::uint16_t>(400 + static_cast<unsigned char>(data[0]) % 200);
  ApiError e = ApiError::from_body(status, data, std::nullopt, std::nullopt);
  check(text::is_valid_utf8(e.message), "the message is valid UTF-8", e.message);
  check(e.status == status, "the status is kept");
  std::string said = Error(e).to_string();
  check(said.rfind("HTTP " + std::to_string(status) + " ", 0) == 0, "the text begins with the status", said);
  (void)e.is_retryable();

  // Written in the service's form, it reads back as the same error.
  std::string written = envelope(e);
  ApiError back = ApiError::from_body(status, written, std::nullopt, std::nullopt);
  check(back.kind == e.kind && back.message == e.message && back.request_id == e.request_id,
        "an error written in the service's form reads back the same", written);
  check(json::strict_equal(back.details, e.details), "its other members read back the same", written);

  // The same text as the error object of a stream's error event.
  auto value = json::parse(data, json::Repeated::LastWins);
  if (!value) return;
  auto body = anthropic::stream::ErrorBody::from_value(*value);
  auto object = ApiError::from_error_object(*value, std::string("req_fuzz"));
  if (object) {
    check(body.has_value(), "an error object the service client takes reads as an error event", data);
    check(body->type == object->kind && body->message == object->message,
          "an error event and the service client read the same error", data);
    check(Error(*object).to_string().find(" (mid-stream): ") != std::string::npos,
          "a stream's error says mid-stream");
  }
}

}  // namespace velmo::fuzz
