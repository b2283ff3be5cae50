// Taking a render file that the plug-in wrote: read it whole, then delete it.
//
// The plug-in names the path, so the path is checked before anything is read or deleted: only a
// regular file (never a symbolic link) named *.jpg or *.jpeg, inside the system's temporary
// folder, of at most 512 MiB, and never one inside the window's own folders (its data folder with
// the chats' images and crop overlays, its support folder): the plug-in must not be able to make
// the window delete the photographer's files. A refused path is left alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace bridge_client::preview {

inline constexpr std::size_t kMaxRender = std::size_t(512) << 20;

// TMPDIR, else /tmp: the one folder renders are taken from.
std::string temporary_folder();

// The bytes of the file, which is then deleted. `own_folders` are the window's folders, refused
// even where they lie inside the temporary folder. The error is a short reason (the system's
// text for read and delete failures).
velmo::Result<std::string, std::string> take(const std::string& path,
                                             const std::vector<std::string>& own_folders);

}  // namespace bridge_client::preview
