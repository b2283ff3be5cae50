// server.json, the stored connection settings: any file reads as the record (every field
// trimmed, none blank) or fails with the path and a reason, as the start-up's reading does; a
// record read is written owner-only and read back the same, in the file's own form; the
// connection resolved from it takes the file's values, and a sign-in stored into it reads back.
#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_api_client/settings.h"

namespace velmo::fuzz {

namespace {

namespace settings = velmo_api_client::settings;
using settings::ServerSettings;

// Writes the record where the account thread keeps it and reads it back.
void written_reads_back(const ServerSettings& s, const std::string& path) {
  auto written = s.write(path);
  check(written.has_value(), "settings read are written", written ? "" : written.error());
  struct stat st;
  check(::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "the settings file is owner-only");
  auto text = files::read(path);
  check(text.has_value() && *text == s.to_json() + "\n", "the file is the record's own form and a line feed",
        text ? *text : "");
  auto again = ServerSettings::read(path);
  check(again.has_value() && *again && **again == s, "written settings read back the same", s.to_json());
}

}  // namespace

void one(std::string_view data) {
  const std::string folder = scratch("support");
  const std::string path = folder + "/server.json";
  write_file(path, data);
  auto read = ServerSettings::read(path);
  auto connected = settings::connect(std::nullopt, path);
  check(read.has_value() == connected.has_value(), "the start-up reads the file as the record does");
  if (!read) {
    check(read.error().rfind(path + ": ", 0) == 0, "a refused file is named", read.error());
    return;
  }
  check(read->has_value(), "a file that is there is read");
  const ServerSettings& s = **read;
  for (const auto* field : {&s.server, &s.web, &s.token, &s.signed_in_at})
    if (*field) check(!field->value().empty() && text::trim(**field) == **field, "a field is trimmed and not blank", **field);

  written_reads_back(s, folder + "/saved/server.json");

  // The connection takes the file's values when nothing else gives them.
  const auto& c = *connected;
  if (s.server) check(c.server == *s.server && c.server_source == settings::Source::SettingsFile, "the file's server is used");
  if (s.token) check(c.token == s.token && c.token_source == settings::Source::SettingsFile, "the file's token is used");
  check(!c.describe().empty(), "a connection is described");
  if (s.signed_in_at)
    if (auto at = settings::unix_seconds(*s.signed_in_at))
      check(settings::unix_seconds(settings::rfc3339_utc(*at)) == at, "a sign-in time reads back the same",
            *s.signed_in_at);

  // A sign-in stored into the record, and the token forgotten again.
  ServerSettings signed_in = s;
  c.store(signed_in, std::string("tok_fuzz"), 1747301400);
  check(signed_in.signed_in_at == "2025-05-15T09:30:00Z", "a sign-in stores its time", signed_in.to_json());
  written_reads_back(signed_in, folder + "/saved/server.json");
}

}  // namespace velmo::fuzz
