// The paths of plan's manifest: each image's path and its template's, whether a manifest field
// can hold every path, and the templates' folders, created before the manifest is written.
#pragma once

#include <string>
#include <vector>

#include "eval/plan_options.h"

namespace qor4::eval {

// The images' and their templates' paths as the manifest's lines write them, in image order.
struct PlannedFiles {
  std::vector<std::string> images;
  std::vector<std::string> templates;
};

// Of the images at `below` (paths under the --images folder): each joined to --images, and its
// template's path, the same under --templates with ".tpl" added.
PlannedFiles planned_files(const PlanOptions& options, const std::vector<std::string>& below);

// False with `error` when a path of the manifest holds a TAB or a LF, or the log's ends in a CR:
// the batch splits lines at LF and fields at TAB, and most text tools take a CR ending the last
// field for a CRLF line end.
bool manifest_holds_paths(const PlanOptions& options, const PlannedFiles& files,
                          std::string& error);

// mkdir -p of the --templates folder and of each image's folder below it, each made once and
// told of on `err_fd` as it is created. False with `error` when one cannot be created.
bool make_template_folders(const PlanOptions& options, const std::vector<std::string>& below,
                           int err_fd, std::string& error);

}  // namespace qor4::eval
