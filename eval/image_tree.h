// The images of a folder tree, as plan enrols and matches them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor4::eval {

// True when the name ends in .tif or .tiff, in any case.
bool is_image_name(std::string_view name);

// `folder` joined with `below` by one '/', none added when the folder ends in one already.
std::string join_path(std::string_view folder, std::string_view below);

// The paths below `folder` (relative, '/'-separated) of every regular file whose name is an
// image name, in bytewise order. Symbolic links to files count, links to folders are not
// followed, a dangling link is skipped. False with `error` set when a folder cannot be read.
bool list_images(const std::string& folder, std::vector<std::string>& images, std::string& error);

}  // namespace qor4::eval
