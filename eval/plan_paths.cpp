/*
 * Derives the image and template paths, checks that a manifest line can carry them, and creates
 * the folders the templates go in. planned_files fills its two lists in step, so one index names
 * an image and its template. make_template_folders passes one `made` set through its calls, so a
 * folder shared by many images is tried once.
 */
#include "eval/plan_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "eval/eval_io.h"
#include "eval/image_tree.h"
#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

// The path as a message shows it: in quotes (complain_to() escapes its control bytes).
std::string shown(std::string_view path) {
  std::string text(1, '"');
  text.append(path);
  text.push_back('"');
  return text;
}

// Why a manifest field cannot hold the path, or nullptr.
const char* unholdable(std::string_view path, bool last_field) {
  if (path.find('\t') != std::string_view::npos) {
    return "it holds a TAB";
  }
  if (path.find('\n') != std::string_view::npos) {
    return "it holds a line feed";
  }
  // Only the log is written last on a line; a CR at the end of another path is followed by a TAB,
  // not by the line end.
  if (last_field && path.ends_with('\r')) {
    return "it ends in a CR, which would end the manifest line";
  }
  return nullptr;
}

// mkdir -p, telling of each folder it creates.
bool make_folders(const std::string& path, std::unordered_set<std::string>& made, int err_fd,
                  std::string& error) {
  if (made.contains(path)) {
    return true;
  }
  // Takes the path one prefix longer each time: /a/b gives /a, then /a/b. The search starts at 1
  // to pass over a leading slash, and when no slash is left substr takes the whole path.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // A doubled or trailing slash, as in a//b or a/, gives the prefix a/, which names a folder
    // already handled.
    if (!prefix.empty() && !prefix.ends_with('/') && !made.contains(prefix)) {
      if (sys::make_folder(prefix.c_str(), 0777) == 0) {
        complain_to(err_fd, "plan", "created folder " + prefix);
      } else {
        // Kept at once, as path_status may change errno.
        const int mkdir_error = errno;
        struct stat status {};
        // A folder that exists already is as good as one created, only without the message;
        // something else under that name is reported as not a directory.
        if (mkdir_error != EEXIST || sys::path_status(prefix.c_str(), status) != 0 ||
            !S_ISDIR(status.st_mode)) {
          error = "cannot create folder " + prefix + ": " +
                  std::strerror(mkdir_error == EEXIST ? ENOTDIR : mkdir_error);
          return false;
        }
      }
      made.insert(prefix);
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

}  // namespace

PlannedFiles planned_files(const PlanOptions& options, const std::vector<std::string>& below) {
  PlannedFiles files;
  files.images.reserve(below.size());
  files.templates.reserve(below.size());
  for (const std::string& path : below) {
    files.images.push_back(join_path(options.images, path));
    // The image's own extension stays, so 1.png and 1.jpg in one folder get different templates,
    // 1.png.tpl and 1.jpg.tpl.
    files.templates.push_back(join_path(options.templates, path) + ".tpl");
  }
  return files;
}

bool manifest_holds_paths(const PlanOptions& options, const PlannedFiles& files,
                          std::string& error) {
  const auto check = [&](std::string_view path, bool last_field) {
    if (const char* why = unholdable(path, last_field)) {
      error = "a manifest cannot hold the path " + shown(path) + ": " + why;
      return false;
    }
    return true;
  };
  if (!check(options.config, false) || !check(options.log, true)) {
    return false;
  }
  for (std::size_t image = 0; image < files.images.size(); ++image) {
    if (!check(files.images[image], false) || !check(files.templates[image], false)) {
      return false;
    }
  }
  return true;
}

bool make_template_folders(const PlanOptions& options, const std::vector<std::string>& below,
                           int err_fd, std::string& error) {
  std::unordered_set<std::string> made;
  if (!make_folders(options.templates, made, err_fd, error)) {
    return false;
  }
  for (const std::string& path : below) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos &&
        !make_folders(join_path(options.templates, path.substr(0, slash)), made, err_fd, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace qor4::eval
