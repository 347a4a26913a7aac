// The batch's statuses file (LINE<TAB>STATUS per run) read into one slot per manifest line, and
// the reason each status stands for.
#pragma once

#include <string>
#include <vector>

namespace qor4::eval {

// A manifest line's status slot before the statuses are read: none yet, or none possible (an
// empty line or a comment, which the batch passes over).
inline constexpr int kNoStatus = -1;
inline constexpr int kTakesNoStatus = -2;

// The batch's statuses put in `statuses`, which holds a slot for each line of the manifest (by
// line number, from 1). A status for a line past the manifest's end or for one that takes no
// status is refused with the statuses file's line number: it is not the batch's status of this
// manifest. Memory stays that of the slots, whatever numbers the file holds.
bool read_statuses(const std::string& path, std::vector<int>& statuses, std::string& error);

// What a run's non-zero status says kept it from its log line ("status 4: image file not
// readable").
std::string reason_of(int status);

}  // namespace qor4::eval
