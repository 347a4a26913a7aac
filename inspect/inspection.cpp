/*
 * Judges a file by running the project's reader and libtiff over the same bytes and comparing what
 * they load. inspect_bytes drives this: a reader status other than ok gives refused, equal size
 * and pixels give as-meant, and the rest is misread. The explain functions then build the reason
 * from three sources: the reader's trace of what it did, the raw directory layout, and libtiff's
 * view of the image. They only describe, so the verdict does not depend on them.
 */
#include "inspect/inspection.h"

#include <vector>

#include "enroll/enrolment.h"
#include "match/matching.h"
#include "shared/byte_source.h"

namespace qor4::inspect {

namespace {

// The first value that 16 bits cannot hold; 65,536 itself would be cut to 0.
constexpr std::uint64_t kLow16Reach = 65'536;
// The first position that a signed 32-bit offset cannot hold.
constexpr std::uint64_t kSeekLimit = std::uint64_t{1} << 31U;
constexpr std::uint16_t kOrientation = 274;

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// Skips empty parts, so callers can pass on an explanation that found nothing to say without
// leaving a stray separator.
void add(std::string& text, const std::string& part) {
  if (part.empty()) {
    return;
  }
  if (!text.empty()) {
    text += "; ";
  }
  text += part;
}

// Shows at most four values: three samples of 8 bits give "8,8,8", while the values 1 to 5 give
// "1,2,3,4,...".
std::string values_text(const RawEntry& entry) {
  std::string text;
  for (std::size_t i = 0; i < entry.values.size() && i < 4; ++i) {
    text += (i == 0 ? "" : ",") + number(entry.values[i]);
  }
  return entry.values.size() > 4 ? text + ",..." : text;
}

// The value is a set of bits, so meanings can combine: 3 gives "a reduced-resolution copy, a page
// of a document". A value with none of the three low bits, such as 8, gets the general wording.
std::string subfile_meaning(std::uint64_t value) {
  std::string text;
  if ((value & 1U) != 0) {
    text += "a reduced-resolution copy";
  }
  if ((value & 2U) != 0) {
    text += text.empty() ? "a page of a multi-page document" : ", a page of a document";
  }
  if ((value & 4U) != 0) {
    text += text.empty() ? "a transparency mask" : ", a mask";
  }
  return text.empty() ? "not a main image" : text;
}

// The layout's copy of the directory entry the reader kept or decided by, when the file holds it.
const RawEntry* entry_at(const Layout& layout, std::size_t index) {
  // The index comes from the reader's trace, and the layout may hold fewer entries than that, so
  // callers must handle null.
  return index < layout.entries.size() ? &layout.entries[index] : nullptr;
}

// Looks strictly after `index`, because an ImageLength that came earlier was already known when
// that entry was handled.
bool image_length_after(const Layout& layout, std::size_t index) {
  for (std::size_t i = index + 1; i < layout.entries.size(); ++i) {
    if (layout.entries[i].tag == tag::kImageLength) {
      return true;
    }
  }
  return false;
}

// The 16-bit rule as the reader applied it to the StripOffsets entry it kept: empty when the
// whole value field fits in 16 bits.
std::string explain_low_16_bits(const ReaderTrace& trace) {
  // Equal values mean that nothing was cut off. A field of 70,000 is cut to 4,464, which is 70,000
  // - 65,536.
  if (!trace.has_data_offset || trace.data_offset_field == trace.data_offset) {
    return {};
  }
  if (trace.multi_strip) {
    return "the strip offset array at " + number(trace.data_offset_field) +
           " lies past 64 KiB; only its low 16 bits count, so it is looked for at " +
           number(trace.data_offset);
  }
  return "the strip offset " + number(trace.data_offset_field) +
         " lies past 64 KiB; only its low 16 bits count (" + number(trace.data_offset) + ")";
}

}  // namespace

// Says first why the image took the multi-strip path, then where that path led. Both the read
// failures and the misreads use it, so it states what the reader did without saying how it ended.
std::string explain_pixel_data(const Layout& layout, const ReaderTrace& trace) {
  std::string text;
  if (trace.multi_strip) {
    const std::uint16_t rows = trace.multi_strip_rows;
    const std::int32_t height = trace.multi_strip_height;
    // Tested before the comparison below: a RowsPerStrip of 8 is also larger than height 0, but
    // the cause worth telling is the order of the entries. The height here is the one in the
    // trace, not the final one of the image.
    if (height == 0 && image_length_after(layout, trace.multi_strip_entry)) {
      add(text, "RowsPerStrip comes before ImageLength, so it is compared with height 0");
    } else if (rows > height) {
      add(text, "RowsPerStrip " + number(rows) + " is larger than the height " +
                    number(static_cast<std::uint64_t>(height)) +
                    ", so the image counts as multi-strip");
    } else if (rows == 0) {
      add(text, "RowsPerStrip 0 differs from the height " +
                    number(static_cast<std::uint64_t>(height)) +
                    ", so the image counts as multi-strip");
    } else {
      // Rounded up, since the last strip may be shorter: 100 rows in strips of 8 make (100 + 7) /
      // 8 = 13 strips. The branches above leave rows between 1 and the height, so the division and
      // the cast hold.
      const auto whole = static_cast<std::uint64_t>(height);
      add(text, number((whole + rows - 1) / rows) + " strips of " + number(rows) + " rows");
    }
    const RawEntry* offsets = entry_at(layout, trace.data_offset_entry);
    if (offsets != nullptr && offsets->values_inside) {
      // The reader treats the value field as the position of an offset array. Here the field
      // already holds the strip's own offset, so following it leads to pixels, which are then read
      // as a position.
      add(text,
          "the strip offset lies inside its entry, so the first 4 bytes of the strip itself are "
          "taken as the first strip's position");
    } else if (offsets != nullptr && offsets->type == 3 && offsets->count >= 2 &&
               trace.data_offset_field == trace.data_offset) {
      // In little-endian order the SHORT offsets 200 and 300 read as 200 + 300 * 65,536 =
      // 19,661,000. The condition leaves out a cut array position, because the reader then looked
      // somewhere else.
      add(text, "the strip offsets are SHORT, so the first two form one 32-bit position");
    }
  }
  add(text, explain_low_16_bits(trace));
  if (trace.multi_strip && trace.found_pixel_data) {
    add(text, "the first strip position found there is " + number(trace.pixel_data_position));
  }
  return text;
}

namespace {

// Follows the reader's path through the file: header, directory, StripOffsets, strip position,
// rows. The first step that cannot work is the answer, and later tests rely on the earlier ones
// having passed.
std::string explain_read_failure(const Layout& layout, const ReaderTrace& trace, std::int32_t width,
                                 std::int32_t height) {
  if (!layout.has_header) {
    return "the file is shorter than the 8-byte header";
  }
  if (layout.directory_position >= kSeekLimit) {
    return "the directory position " + number(layout.directory_position) +
           " is 2^31 or more, which the reader cannot seek to";
  }
  // The 2 bytes are the entry count: at position 100, a file of 101 bytes is too short. The seek
  // test above has already ruled out positions large enough for the sum to wrap.
  if (layout.directory_position + 2 > layout.file_size) {
    return "the directory position " + number(layout.directory_position) +
           " lies past the end of the file (" + number(layout.file_size) + " bytes)";
  }
  if (layout.entry_count == 0) {
    return "the directory has no entries";
  }
  if (!layout.directory_complete) {
    return "the directory's " + number(layout.entry_count) +
           " entries run past the end of the file";
  }
  if (!trace.has_data_offset) {
    return "the directory has no StripOffsets entry";
  }
  // From here the way to the pixels is part of the answer, so the cause of the failure is appended
  // to it.
  std::string text = explain_pixel_data(layout, trace);
  if (trace.multi_strip) {
    if (!trace.found_pixel_data) {
      add(text, "the 4 bytes at " + number(trace.data_offset) + " lie past the end of the file");
      return text;
    }
    if (trace.pixel_data_position >= kSeekLimit) {
      add(text, "that position is 2^31 or more, which the reader cannot seek to");
      return text;
    }
  }
  if (width == 0 && height > 0) {
    add(text, "the width is 0, so the first row is a read of zero bytes");
    return text;
  }
  // Told apart from rows that start inside the file and run out, for which the byte counts below
  // are the better explanation.
  if (trace.pixel_data_position >= layout.file_size) {
    add(text, "the rows would start at " + number(trace.pixel_data_position) +
                  ", past the end of the file (" + number(layout.file_size) + " bytes)");
    return text;
  }
  // Multiplied in 64 bits: 65,535 x 65,535 is 4,294,836,225, more than a signed 32-bit number
  // holds.
  const std::uint64_t needed =
      std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
  add(text, "the " + number(static_cast<std::uint64_t>(height)) + " rows of " +
                number(static_cast<std::uint64_t>(width)) + " bytes from " +
                number(trace.pixel_data_position) + " need " + number(needed) +
                " bytes, the file has " + number(layout.file_size));
  return text;
}

// Adds the file's own values to the general status message. An empty result means there is no
// detail to add, and the caller then leaves the message as it is.
std::string explain_refusal(ReaderStatus status, const Layout& layout, const ReaderTrace& trace,
                            std::int32_t width, std::int32_t height) {
  switch (status) {
    case ReaderStatus::incomplete:
      return explain_read_failure(layout, trace, width, height);
    case ReaderStatus::not_little_endian:
      if (layout.big_endian) {
        return "byte order MM (big-endian)";
      }
      if (layout.has_header) {
        return "not a TIFF file (it does not start with II or MM)";
      }
      return {};
    case ReaderStatus::not_version_42:
      return layout.version == 43 ? "BigTIFF (version 43)" : "version " + number(layout.version);
    case ReaderStatus::not_main_image: {
      const auto value = layout.first_value(tag::kNewSubfileType).value_or(0);
      return "NewSubfileType " + number(value) + " (" + subfile_meaning(value) + ")";
    }
    case ReaderStatus::not_8_bits: {
      const RawEntry* bits = layout.find(tag::kBitsPerSample);
      if (bits == nullptr) {
        return {};
      }
      // Three SHORT values take 6 bytes and do not fit the 4-byte value field, which then holds
      // their position. The reader compares that position with 8, so a file with 8-bit samples can
      // be refused here.
      if (!bits->values_inside || bits->count > 1) {
        return "BitsPerSample holds " + number(bits->count) + " values (" + values_text(*bits) +
               ") stored at " + number(bits->values_position) +
               ", and the low 16 bits of that position count: a colour image";
      }
      const auto value = bits->values.empty() ? 0 : bits->values.front();
      return "BitsPerSample " + number(value) +
             (value == 1 ? " (a bilevel image)" : " (" + number(value) + "-bit samples)");
    }
    case ReaderStatus::compressed:
      return compression_name(layout.first_value(tag::kCompression).value_or(0)) + " compression";
    case ReaderStatus::not_black_is_zero: {
      const auto value = layout.first_value(tag::kPhotometricInterpretation).value_or(0);
      return photometric_name(value) +
             (value == 0 ? " (white is zero: the stored bytes are inverted)" : " image");
    }
    case ReaderStatus::not_one_sample: {
      const auto value = layout.first_value(tag::kSamplesPerPixel).value_or(0);
      return "SamplesPerPixel " + number(value) +
             (value == 3   ? " (RGB)"
              : value == 2 ? " (gray with alpha)"
                           : "");
    }
    case ReaderStatus::not_contiguous_planes:
      return "PlanarConfiguration " +
             number(layout.first_value(tag::kPlanarConfiguration).value_or(0)) +
             " (separate planes)";
    case ReaderStatus::too_large:
      return number(static_cast<std::uint64_t>(width)) + " x " +
             number(static_cast<std::uint64_t>(height)) + " = " +
             number(std::uint64_t{static_cast<std::uint32_t>(width)} *
                    static_cast<std::uint32_t>(height)) +
             " pixels";
    case ReaderStatus::ok:
      break;
  }
  return {};
}

// Where the strips of the file lie apart from one another, which the reader's back-to-back rows
// cannot follow.
std::string explain_strip_gaps(const Layout& layout) {
  const RawEntry* offsets = layout.find(tag::kStripOffsets);
  const RawEntry* counts = layout.find(tag::kStripByteCounts);
  if (offsets == nullptr || counts == nullptr) {
    return {};
  }
  // The two arrays can differ in length, so only strips that have both an offset and a byte count
  // are compared.
  const std::size_t strips = std::min(offsets->values.size(), counts->values.size());
  for (std::size_t i = 1; i < strips; ++i) {
    // A strip at 8 with 100 bytes puts the next one at 108. The first mismatch ends the search,
    // since one gap is enough to shift the rows after it.
    const std::uint64_t expected = offsets->values[i - 1] + counts->values[i - 1];
    if (offsets->values[i] != expected) {
      return "strips not contiguous: strip " + number(i) + " is at " + number(offsets->values[i]) +
             ", not right after strip " + number(i - 1) + " (" + number(expected) + ")";
    }
  }
  return {};
}

// Entries the reader takes otherwise than libtiff: absent ones (no defaults), FillOrder,
// Orientation, repeated or oversized sizes.
std::string explain_entries(const MeantImage& meant, const Layout& layout) {
  std::string text;
  // Does not end the search: the entries below can add further causes to the same reason.
  if (!meant.gray8) {
    add(text, "libtiff reads " + meant.not_gray8);
  }
  if (layout.find(tag::kBitsPerSample) == nullptr) {
    add(text,
        "no BitsPerSample: the reader takes 8 bits, libtiff " + number(meant.bits_per_sample));
  }
  if (layout.find(tag::kPhotometricInterpretation) == nullptr) {
    add(text,
        "no PhotometricInterpretation: libtiff reads it as " + photometric_name(meant.photometric));
  }
  if (meant.fill_order == 2) {
    add(text, "FillOrder 2: bytes are stored lowest bit first and load bit-reversed");
  }
  // Needs both sides: the entry is absent from the directory, yet libtiff reports a scheme other
  // than 1, which is no compression.
  if (const auto compression = layout.first_value(tag::kCompression);
      !compression && meant.compression != 1) {
    add(text, "compressed without a Compression entry");
  }
  if (const auto orientation = layout.first_value(kOrientation); orientation && *orientation != 1) {
    add(text, "Orientation " + number(*orientation) + ": the rows are meant turned");
  }
  for (const std::uint16_t size_tag : {tag::kImageWidth, tag::kImageLength}) {
    const char* name = size_tag == tag::kImageWidth ? "ImageWidth" : "ImageLength";
    if (layout.occurrences(size_tag) > 1) {
      add(text, std::string(name) + " appears " +
                    number(static_cast<std::uint64_t>(layout.occurrences(size_tag))) +
                    " times and the last one counts");
    }
    // A width of 65,544 loads as 8.
    if (const auto value = layout.first_value(size_tag); value && *value >= kLow16Reach) {
      add(text, std::string(name) + " " + number(*value) +
                    " is above 65,535; only its low 16 bits count");
    }
  }
  return text;
}

// Gathers the causes that apply instead of stopping at the first, because several can act
// together. Without an image from libtiff there is nothing to compare with, so that case returns
// at once.
std::string explain_misread(const Inspection& found, const Layout& layout) {
  const MeantImage& meant = found.meant;
  if (!meant.opened) {
    return "libtiff cannot decode the file (" + meant.error + "), so nothing says what it shows";
  }
  std::string text = explain_entries(meant, layout);
  if (meant.width != static_cast<std::uint32_t>(found.width) ||
      meant.height != static_cast<std::uint32_t>(found.height)) {
    add(text, "the reader's size " + number(static_cast<std::uint64_t>(found.width)) + "x" +
                  number(static_cast<std::uint64_t>(found.height)) + " differs from libtiff's " +
                  number(meant.width) + "x" + number(meant.height));
  }
  const ReaderTrace& trace = found.trace;
  if (trace.multi_strip) {
    const RawEntry* offsets = entry_at(layout, trace.data_offset_entry);
    // Taking the multi-strip path is no fault in itself. When it still ended at the first strip's
    // true offset, the path is left out and the cause must lie elsewhere, for example in a gap
    // between strips.
    const bool first_strip_used = offsets != nullptr && !offsets->values.empty() &&
                                  offsets->values.front() == trace.pixel_data_position;
    if (!first_strip_used) {
      add(text, explain_pixel_data(layout, trace));
      add(text, "the rows were read from " + number(trace.pixel_data_position) +
                    (offsets != nullptr && !offsets->values.empty()
                         ? ", not from the first strip at " + number(offsets->values.front())
                         : std::string()));
    }
  } else if (const std::string cut = explain_low_16_bits(trace); !cut.empty()) {
    add(text, cut + ", so the rows were read from " + number(trace.pixel_data_position));
  }
  add(text, explain_strip_gaps(layout));
  // The count is filled in only when both sizes agree, so a size mismatch is not also reported as
  // differing pixels.
  if (meant.decoded && found.differing_pixels > 0) {
    add(text, number(found.differing_pixels) + " of " + number(meant.pixels.size()) +
                  " pixels differ from libtiff's");
  }
  // Keeps a misread from having an empty reason when none of the known causes matched.
  if (text.empty()) {
    text = meant.decoded ? "the pixels differ from libtiff's"
           : meant.width == 0 || meant.height == 0
               ? "libtiff finds no pixels in it"
               : "libtiff cannot decode the pixels (" + meant.error + ")";
  }
  return text;
}

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::as_meant:
      return "as-meant";
    case Verdict::misread:
      return "misread";
    case Verdict::refused:
      return "refused";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

// The size and pixels are left in workspace.store, where callers pick them up; the next
// measurement with the same workspace replaces them.
Measurement measure_from_memory(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace,
                                ReaderTrace* trace) {
  MemorySource source(bytes);
  return measure_tiff(source, workspace, trace);
}

// libtiff's view is taken even when the reader refuses the file, because fix_file builds its copy
// from found.meant.
Inspection inspect_bytes(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace) {
  Inspection found;
  const Measurement measured = measure_from_memory(bytes, workspace, &found.trace);
  const ImageStore& store = workspace.store;
  found.status = measured.status;
  // Recorded before the status is looked at, since the explanations of refusals quote the size the
  // reader had reached.
  found.width = store.width;
  found.height = store.height;
  const Layout layout = read_layout(bytes);
  found.meant = decode_meant_image(bytes, kImageStoreBytes);
  found.file = describe(found.meant);

  // Returns before the gray level, the outcomes and the score are filled in, so a refused file
  // keeps their initial values.
  if (found.status != ReaderStatus::ok) {
    found.verdict = Verdict::refused;
    found.reason = reader_status_message(found.status);
    const std::string why =
        explain_refusal(found.status, layout, found.trace, found.width, found.height);
    if (!why.empty()) {
      found.reason += ": " + why;
    }
    return found;
  }

  found.level = measured.level;
  found.enrolment = enrolment_outcome(found.level);
  found.matching = matching_outcome(found.level);
  // The image's own mean serves as the template, which gives the score of the image matched
  // against itself.
  found.self_score = reported_score(found.matching, found.level.quotient, found.level.mean);

  const MeantImage& meant = found.meant;
  const bool same_size = meant.width == static_cast<std::uint32_t>(found.width) &&
                         meant.height == static_cast<std::uint32_t>(found.height);
  if (meant.decoded && same_size) {
    // first() needs a store at least as long as libtiff's pixels, which is why the sizes are
    // compared beforehand.
    const std::span<const std::uint8_t> loaded =
        std::span<const std::uint8_t>(store.pixels).first(meant.pixels.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      found.differing_pixels += loaded[i] != meant.pixels[i] ? 1U : 0U;
    }
  }
  // The first two conditions are repeated because the count also stays 0 when no comparison took
  // place.
  if (meant.decoded && same_size && found.differing_pixels == 0) {
    found.verdict = Verdict::as_meant;
    return found;
  }
  found.verdict = Verdict::misread;
  found.reason = explain_misread(found, layout);
  return found;
}

}  // namespace qor4::inspect
