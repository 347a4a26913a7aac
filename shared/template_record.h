// The template: the enrolled image's mean as 4 bytes, an IEEE-754 single, least significant byte
// first. No header, no version, no check value.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include "shared/result_log.h"
#include "shared/status.h"

namespace qor4 {

using TemplateBytes = std::array<std::uint8_t, 4>;

TemplateBytes encode_template(float mean);
float decode_template(const TemplateBytes& bytes);

// Leaves `path` holding exactly the record: created when missing, written over from the start and
// cut to 4 bytes when longer. template_unwritable when the open, the write of all 4 bytes, the cut
// or the close fails.
ExitStatus write_template(const char* path, float mean);
// The same for a caller that holds its signals itself (the batch runner, all its run) and
// remembers what it wrote: `file` is the file as fstat saw it once the record was written
// (`file.st_mode` 0 when it was not seen). `before`, when not null, is what stat said of `path`
// just before: a regular file of no more than a record needs no cut, and is not looked at again
// (`file` is then `before`).
ExitStatus write_template(const char* path, float mean, SignalsDuringWrite signals,
                          struct stat& file, const struct stat* before);
// The same once `path` is open as `fd` (open_for_replacing), which it closes; `before`, when not
// null, is what stat or fstat said of that file since it was opened or just before.
ExitStatus write_template_into(int fd, float mean, SignalsDuringWrite signals, struct stat& file,
                               const struct stat* before);

// Reads the first 4 bytes of `path`: template_unreadable when it cannot be opened or holds fewer.
ExitStatus read_template(const char* path, float& value);

}  // namespace qor4
