// Taking a render file that the plug-in wrote: read it whole, then delete it.
//
// The plug-in names the path, so the path is checked before anything is read or deleted: only a
// regular file (never a symbolic link) named *.jpg or *.jpeg, inside one of the allowed folders
// (the system's temporary folder and the support folder), of at most 512 MiB. A refused path is
// left alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace bridge_client::preview {

inline constexpr std::size_t kMaxRender = std::size_t(512) << 20;

// TMPDIR (else /tmp), plus the support folder when one is given.
std::vector<std::string> allowed_folders(const std::string& support_folder = {});

// The bytes of the file, which is then deleted. The error is a short reason (the system's text
// for read and delete failures).
velmo::Result<std::string, std::string> take(const std::string& path,
                                             const std::vector<std::string>& allowed);

}  // namespace bridge_client::preview
