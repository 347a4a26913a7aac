// The page's pictures, drawn by the plotting script (qor4_plot.py) run as a child process, and
// the scratch folder beside the page that holds their inputs and outputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor4::eval {

// A picture drawn by the plotting script, or why there is none.
struct Picture {
  bool drawn = false;
  std::string svg;
  std::string why;
};
// Runs /usr/bin/python3 PLOT_SCRIPT KIND OUT.svg ARGUMENTS... as an argument vector, with
// OUT.svg in `scratch`. The script is QOR4_PLOT_SCRIPT when set, else qor4_plot.py beside this
// executable, else ../share/qor4/qor4_plot.py from its folder.
Picture draw(std::string_view kind, const std::vector<std::string>& arguments,
             const std::string& scratch);

// A scratch folder beside the page, removed with what is in it.
class Scratch {
 public:
  explicit Scratch(const std::string& page);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  [[nodiscard]] bool ok() const { return !path_.empty(); }
  [[nodiscard]] const std::string& path() const { return path_; }
  // The path of a file `name` in the folder, removed with it.
  std::string file(std::string_view name);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace qor4::eval
