// The service's account answers (/v1/me and /v1/web-link): any body reads as the record or fails
// with a reason, and a record written back reads back equal, writing the very same text.
#include <string>

#include "fuzz/fuzz.h"
#include "velmo_protocol/account.h"

namespace velmo::fuzz {

namespace {

template <class R>
void reads_back(std::string_view data) {
  auto record = R::read(data);
  if (!record) {
    check(!record.error().empty(), "a refused answer says why");
    return;
  }
  std::string written = record->to_json();
  auto again = R::read(written);
  check(again.has_value(), "a written answer reads", written);
  check(*again == *record, "a written answer reads back equal", written);
  check(again->to_json() == written, "a written answer writes back the same text", written);
}

}  // namespace

void one(std::string_view data) {
  reads_back<velmo_protocol::MeResponse>(data);
  reads_back<velmo_protocol::WebLinkResponse>(data);
  if (auto link = velmo_protocol::WebLinkResponse::read(data)) {
    (void)velmo_protocol::web_host(link->url);
    (void)velmo_protocol::is_web_link_path(link->url);
  }
}

}  // namespace velmo::fuzz
