/*
 * Turns a file's role in a run into words for a message: a label for the role, a space, and the
 * run's path in that role passed through printable().
 */
#include "batch/file_role.h"

#include "manifest/printable.h"

namespace qor4::batch {

const char* role_name(FileRole role) {
  switch (role) {
    case FileRole::configuration:
      return "configuration";
    case FileRole::image:
      return "image";
    case FileRole::template_file:
      return "template";
    case FileRole::log:
      return "log";
    // These roles have no path of their own in path_in_role(), so they share the general word.
    // Without a default label, a compiler can warn when a new role is not handled.
    case FileRole::none:
    case FileRole::journal:
    case FileRole::standard_output:
      break;
  }
  return "file";
}

const char* path_in_role(const RunPaths& paths, FileRole role) {
  switch (role) {
    case FileRole::configuration:
      return paths.configfile;
    case FileRole::image:
      return paths.imagefile;
    case FileRole::template_file:
      return paths.templatefile;
    case FileRole::log:
      return paths.outputfile;
    case FileRole::none:
    case FileRole::journal:
    case FileRole::standard_output:
      break;
  }
  return "";
}

std::string file_in_role_text(const RunPaths& paths, FileRole role) {
  return std::string(role_name(role)) + " " + printable(path_in_role(paths, role));
}

}  // namespace qor4::batch
