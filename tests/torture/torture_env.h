// What the roads' fresh states share.
#pragma once

#include <filesystem>
#include <string>

namespace torture {

// A folder of this process for the files the roads write (saved streams,
// downloads, local recordings); removed when the process ends.
const std::filesystem::path& TempDir();

}  // namespace torture
