#include "velmo_core/photo.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace velmo_core::photo {
namespace {

using nlohmann::json;

std::string wrong(const std::string& key, const char* expected, const json& got) {
  return "invalid type for \"" + key + "\": " + velmo::json::kind_name(got) + ", expected " +
         expected;
}

velmo::Result<std::uint32_t, std::string> read_u32(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end()) return velmo::Err("missing field \"" + key + "\"");
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) ||
      it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return velmo::Err(wrong(key, "an unsigned 32-bit integer", *it));
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

velmo::Result<std::optional<Size>, std::string> read_size(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<Size>();
  if (!it->is_object()) return velmo::Err(wrong(key, "an object with width and height", *it));
  auto w = read_u32(*it, "width");
  if (!w) return velmo::Err(key + ": " + w.error());
  auto h = read_u32(*it, "height");
  if (!h) return velmo::Err(key + ": " + h.error());
  return std::optional<Size>(Size{*w, *h});
}

json size_value(const std::optional<Size>& s) {
  if (!s) return nullptr;
  json v = json::object();
  v["width"] = s->width;
  v["height"] = s->height;
  return v;
}

}  // namespace

velmo::Result<PhotoInfo, std::string> PhotoInfo::from_json(const json& v) {
  if (!v.is_object()) return velmo::Err("expected an object, found " + velmo::json::kind_name(v));
  PhotoInfo info;
  auto id = v.find("photoId");
  if (id == v.end()) return velmo::Err(std::string("missing field \"photoId\""));
  if (!id->is_number_integer() ||
      (id->is_number_unsigned() &&
       id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return velmo::Err(wrong("photoId", "a signed 64-bit integer", *id));
  info.photo_id = id->get<std::int64_t>();
  auto uuid = v.find("uuid");
  if (uuid == v.end()) return velmo::Err(std::string("missing field \"uuid\""));
  if (!uuid->is_string()) return velmo::Err(wrong("uuid", "a string", *uuid));
  info.uuid = uuid->get<std::string>();
  for (auto [key, field] : {std::pair{"fileName", &info.file_name},
                            std::pair{"fileFormat", &info.file_format}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_string()) return velmo::Err(wrong(key, "a string", *it));
    *field = it->get<std::string>();
  }
  auto dims = read_size(v, "dimensions");
  if (!dims) return velmo::Err(dims.error());
  info.dimensions = *dims;
  auto cropped = read_size(v, "croppedDimensions");
  if (!cropped) return velmo::Err(cropped.error());
  info.cropped_dimensions = *cropped;
  for (auto [key, field] : {std::pair{"isVirtualCopy", &info.is_virtual_copy},
                            std::pair{"availableForEditing", &info.available_for_editing}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_boolean()) return velmo::Err(wrong(key, "a boolean", *it));
    *field = it->get<bool>();
  }
  return info;
}

std::string PhotoInfo::to_json() const {
  velmo::json::Writer w;
  w.begin_object()
      .member("photoId", static_cast<std::int64_t>(photo_id))
      .member("uuid", uuid)
      .member("fileName", file_name)
      .member("fileFormat", file_format)
      .member("dimensions", size_value(dimensions))
      .member("croppedDimensions", size_value(cropped_dimensions))
      .member("isVirtualCopy", is_virtual_copy)
      .member("availableForEditing", available_for_editing)
      .end_object();
  return w.take();
}

json PhotoInfo::to_json_value() const { return velmo::json::parse(to_json()).value(); }

}  // namespace velmo_core::photo
