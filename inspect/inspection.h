// One file, inspected: what the programs do with it (through the project's own reader and
// feature code) beside what its writer meant (as libtiff decodes it), and a verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "inspect/meant_image.h"
#include "inspect/tiff_layout.h"
#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/outcome.h"
#include "shared/status.h"
#include "shared/tiff_reader.h"

namespace qor4::inspect {

enum class Verdict { as_meant, misread, refused };

const char* verdict_name(Verdict verdict);  // "as-meant", "misread", "refused"

struct Inspection {
  ReaderStatus status = ReaderStatus::ok;
  ReaderTrace trace;
  std::int32_t width = 0;  // as the reader left them
  std::int32_t height = 0;
  // Set when the reader loaded the image (status 0): what both programs compute from it.
  GrayLevel level;
  Outcome enrolment = Outcome::fail;
  Outcome matching = Outcome::fail;
  float self_score = 0.0F;  // what match_qor4 reports against this image's own template
  Verdict verdict = Verdict::refused;
  std::string reason;  // why it is misread or refused; empty when read as meant
  std::string file;    // what the file is, as libtiff describes it
  std::uint64_t differing_pixels = 0;
  MeantImage meant;
};

// The programs' own measurement of the bytes in memory, in `workspace` (it is large, so the
// caller keeps one per thread).
Measurement measure_from_memory(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace,
                                ReaderTrace* trace);

Inspection inspect_bytes(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace);

// Where the reader took the rows from and why, in words, from the decisions it recorded in
// `trace` (the multi-strip mark, the StripOffsets entry it kept and the low 16 bits it used of
// it, the first strip position it read); `layout` only names what the reader does not look at,
// such as the entry's type and count. Empty for a single-strip image read from its whole offset.
std::string explain_pixel_data(const Layout& layout, const ReaderTrace& trace);

}  // namespace qor4::inspect
