// The plug-in protocol's lines: one JSON object per line, a request, a response or an event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace bridge_client::wire {

// A JSON object (keys in byte order).
using Object = nlohmann::json;

struct Request {
  std::string id;
  std::string method;
  Object params = Object::object();
};

struct ErrorBody {
  std::string code;
  std::string message;
  std::optional<Object> data;
};

// A response as it stands on the wire, before its checks.
struct RawResponse {
  std::optional<std::string> id;
  bool ok = false;
  std::optional<Object> result;
  std::optional<ErrorBody> error;
};

// A checked response: the result object on success, the error body on failure.
struct Response {
  std::optional<std::string> id;
  std::variant<Object, ErrorBody> outcome;

  bool ok() const { return outcome.index() == 0; }
  const Object& result() const { return std::get<0>(outcome); }
  const ErrorBody& error() const { return std::get<1>(outcome); }

  static velmo::Result<Response, std::string> from_raw(RawResponse raw);
  RawResponse to_raw() const;
};

struct Event {
  std::string event;
  Object data = Object::object();
  double ts = 0;
};

using Message = std::variant<Request, Response, Event>;

// The line of one message: compact JSON, "type" first, then a line feed.
std::string encode_line(const Message& message);

// Reads one line (without its line feed) as a message; the error describes the fault.
velmo::Result<Message, std::string> read_line(std::string_view line);

}  // namespace bridge_client::wire
