/*
 * Implements the account calls. read_json turns a 2xx response's body into a protocol record. me
 * fetches the account through the retrying send loop, and web_link posts a single attempt asking
 * for a signed-in page link. open_web_page normalizes the page path and tries that signed link
 * only when the client holds a device token and the path allows one. Otherwise it opens the plain
 * page and records why the link was skipped.
 */
#include "velmo_api_client/account.h"

#include "base/text.h"

namespace velmo_api_client {

namespace err = anthropic::error;
using velmo::Err;

template <class R>
velmo::Result<R, CallError> read_json(Response& response, const velmo::Cancel& cancel) {
  auto id = request_id(response.headers());
  std::string body;
  auto read = response.transfer().read_all(body, std::nullopt, cancel);
  // An empty result from read_all is the cancel, reported as Cancelled rather than as an error.
  if (!read) return Err(velmo::Cancelled{});
  switch (*read) {
    case transport::Wait::Ready:
      break;
    case transport::Wait::TimedOut:
      return Err(CallError(Error(err::Http{"operation timed out", id})));
    case transport::Wait::Failed:
      return Err(CallError(Error(err::Http{response.transfer().failure().message, id})));
  }
  std::string text = velmo::text::from_utf8_lossy(body);
  // Bytes that are not UTF-8 are decoded lossily, so they still reach R::read. A body R cannot
  // read becomes the unexpected-response error, quoting at most its first 200 characters.
  auto record = R::read(text);
  if (!record)
    return Err(CallError(Error(
        err::Unexpected{record.error() + ": " + std::string(velmo::text::take_chars(text, 200)), id})));
  return std::move(*record);
}

// The template is defined in this file, so only these two records can be read. Another record type
// needs its own line here.
template velmo::Result<velmo_protocol::MeResponse, CallError> read_json(Response&, const velmo::Cancel&);
template velmo::Result<velmo_protocol::WebLinkResponse, CallError> read_json(Response&,
                                                                             const velmo::Cancel&);

velmo::Result<velmo_protocol::MeResponse, CallError> Client::me(const velmo_protocol::ClientInfo& identity,
                                                                const velmo::Cancel& cancel) const {
  // With no call identifier and no body, attempt adds no content type, and each attempt is bounded
  // by the account time-out. The send loop still waits out busy answers and retries connect
  // failures, but it never retries time-outs, since there is no identifier.
  auto response = send("/v1/me", identity.header(), std::nullopt, timeouts_.account, nullptr, cancel);
  if (!response) return Err(std::move(response).error());
  return read_json<velmo_protocol::MeResponse>(*response, cancel);
}

velmo::Result<velmo_protocol::MeResponse, Error> Client::me(const velmo_protocol::ClientInfo& identity) const {
  // With a handle that never cancels, the failure is unwrapped straight to its Error.
  auto r = me(identity, velmo::Cancel::never());
  if (!r) return Err(std::move(r).error().error());
  return std::move(*r);
}

velmo::Result<velmo_protocol::WebLinkResponse, Error> Client::web_link(const velmo_protocol::ClientInfo& identity,
                                                                       std::string_view path) const {
  velmo_protocol::WebLinkRequest request;
  request.protocol = 1;
  request.client = identity;
  request.path = std::string(path);
  auto body = json(request);
  if (!body) return Err(body.error());
  auto url = endpoint("/v1/web-link");
  if (!url) return Err(url.error());
  // This uses attempt, not send: one try with a 5 s overall time-out and nothing retried. The JSON
  // body makes it a POST.
  auto response = attempt(*url, identity.header(), std::nullopt, std::chrono::seconds(5), *body);
  // The chain unwraps OrCancelled, then AttemptError, keeping only the Error and dropping the
  // transport kind.
  if (!response) return Err(std::move(response).error().error().error);  // nothing cancels it
  auto link = read_json<velmo_protocol::WebLinkResponse>(*response);
  if (!link) return Err(std::move(link).error().error());
  return std::move(*link);
}

}  // namespace velmo_api_client

namespace velmo_api_client::device {

OpenedPage open_web_page(const std::optional<Client>& client, const velmo_protocol::ClientInfo& identity,
                         std::string_view web_base, std::string_view path, const Opener& opener) {
  std::string page = web_page(web_base, path);
  std::string_view trimmed = velmo::text::trim(path);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  std::string link_path(1, '/');
  link_path += trimmed;

  std::optional<std::string> reason;
  // Without a well-formed device token or an allowed path, reason stays empty and the plain page
  // opens.
  if (client && client->has_device_token() && velmo_protocol::is_web_link_path(link_path)) {
    auto link = client->web_link(identity, link_path);
    // A returned link that is not on web_base is not opened, so only a page of the configured web
    // app takes the signed route.
    if (link && is_link_to(web_base, link->url)) {
      auto opened = opener(link->url);
      return OpenedPage{std::move(page), std::move(opened), std::nullopt, true};
    }
    reason = link ? "the server's link is not a sign-in link on " + std::string(velmo::text::trim(web_base))
                  : link.error().to_string();
  }
  // This is reached when the signed route was skipped or failed, so the opener runs exactly once
  // on either path.
  auto opened = opener(page);
  return OpenedPage{std::move(page), std::move(opened), std::move(reason), false};
}

}  // namespace velmo_api_client::device
