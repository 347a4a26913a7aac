// The files a command writes, told apart from the files it reads, and from one another, before
// anything is written: an output that is an input would replace what is being read.
#pragma once

#include <string>
#include <vector>

namespace qor4::eval {

struct NamedFile {
  std::string what;  // as the message names it: "--json", "log", "statuses file"
  std::string path;
  int fd = -1;  // an input already open (standard input): looked at through it, not its path
};

// True when no output is one of the inputs, by any name (device and inode; an output that does
// not exist is none of them), and no two outputs are one file (two that do not exist yet are one
// when they are one name in one folder). Else false with `error` saying which.
bool outputs_apart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                   std::string& error);

}  // namespace qor4::eval
