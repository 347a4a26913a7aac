/*
 * Renders one FileReport as a single line of text with " | " between its parts, or as one JSON
 * object. Both forms stop early for an unreadable file and give only its path and the read error,
 * since there is no inspection to show. Otherwise they read the Inspection inside the report and,
 * where a fix was attempted, its result. The helpers build the pieces of the text line; the JSON
 * form shares only the exit status with them and writes null where the text says that a value is
 * absent.
 */
#include "inspect/inspection_report.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "json_text/json_text.h"

namespace qor4::inspect {

namespace {

// `format` must take exactly one double. snprintf keeps at most 63 characters and the terminator,
// so a very large value is cut short and cannot run past the array.
std::string printed(const char* format, double value) {
  std::array<char, 64> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), format, value));
  return text.data();
}

// The exit status enroll_qor4 and match_qor4 end with at the image step for this file.
int programs_exit_code(const Inspection& found) {
  return to_exit_code(exit_status_of_image(found.status));
}

std::string size_text(const Inspection& found) {
  return std::to_string(found.width) + "x" + std::to_string(found.height);
}

std::string rows_text(const Inspection& found) {
  // The position means nothing until pixel data was found. The dash still fills the column, so the
  // later parts of the line keep their places.
  if (!found.trace.found_pixel_data) {
    return "rows from -";
  }
  std::string text = "rows from " + std::to_string(found.trace.pixel_data_position);
  if (found.trace.multi_strip) {
    text += " (multi-strip, first strip position read at " +
            std::to_string(found.trace.data_offset) + ")";
  } else {
    text += " (one strip)";
  }
  return text;
}

std::string feature_text(const Inspection& found) {
  // The level, the outcomes and the score are set only for a loaded image. Without this return
  // their defaults would be printed as if they had been measured.
  if (found.status != ReaderStatus::ok) {
    return "not loaded";
  }
  return "sum " + printed("%.0f", static_cast<double>(found.level.pixel_sum)) + ", quotient " +
         printed("%.6f", found.level.quotient) + ", mean " +
         printed("%.6f", static_cast<double>(found.level.mean)) + " | enrolment " +
         std::string(outcome_text(found.enrolment)) + ", matching " +
         std::string(outcome_text(found.matching)) + " (own template scores " +
         std::string(format_score(found.self_score).view()) + ")";
}

// Brings its own leading " | ", so that a run without a fix adds nothing to the line, not even an
// empty column. The message of a written copy is a remark in parentheses; that of a failed one is
// the reason.
std::string fix_text(const FileReport& report) {
  if (!report.fix_attempted) {
    return {};
  }
  if (!report.fix.written) {
    return " | not fixed: " + report.fix.message;
  }
  return " | fixed: " + report.fix_output +
         (report.fix.message.empty() ? "" : " (" + report.fix.message + ")");
}

}  // namespace

std::string text_line(const FileReport& report) {
  if (report.unreadable) {
    return report.path + " | unreadable: " + report.read_error;
  }
  const Inspection& found = report.found;
  std::string verdict = verdict_name(found.verdict);
  // A refused file is left out here because its reason follows the exit status below; adding it
  // here too would print it twice.
  if (!found.reason.empty() && found.verdict != Verdict::refused) {
    verdict += ": " + found.reason;
  }
  std::string line = report.path + " | " + verdict;
  if (found.verdict == Verdict::refused) {
    line += " (programs exit " + std::to_string(programs_exit_code(found)) + "): " + found.reason;
  } else {
    // The 0 is literal text, so this branch relies on a verdict other than refused being given
    // only to an image the reader loaded.
    line += " | status 0: " + std::string(reader_status_message(found.status));
  }
  line += " | " + size_text(found) + " | " + rows_text(found) + " | " + feature_text(found) +
          " | " + found.file + fix_text(report);
  return line;
}

std::string json_object(const FileReport& report) {
  std::string json = "{\"path\": " + json_text::quoted(report.path);
  if (report.unreadable) {
    return json + R"(, "verdict": "unreadable", "reason": )" +
           json_text::quoted(report.read_error) + "}";
  }
  const Inspection& found = report.found;
  // `value` goes in as it stands, so callers must pass finished JSON: quoted text, a number, true,
  // false or null. The leading comma is right for each field because "path" is already in the
  // object.
  const auto field = [&json](const std::string& name, const std::string& value) {
    json += ", \"" + name + "\": " + value;
  };
  // Decides between a value and null for all that is computed from the pixels, so that a default
  // zero is not taken for a measurement.
  const bool loaded = found.status == ReaderStatus::ok;
  field("verdict", json_text::quoted(verdict_name(found.verdict)));
  field("reason", json_text::quoted(found.reason));
  field("reader_status", std::to_string(static_cast<int>(found.status)));
  field("reader_message", json_text::quoted(reader_status_message(found.status)));
  field("programs_exit_status", std::to_string(programs_exit_code(found)));
  field("width", std::to_string(found.width));
  field("height", std::to_string(found.height));
  field("multi_strip", found.trace.multi_strip ? "true" : "false");
  // Both flags are needed: the offset is given only for a multi-strip image whose directory the
  // reader walked.
  field("offset_array", found.trace.multi_strip && found.trace.walked_directory
                            ? std::to_string(found.trace.data_offset)
                            : "null");
  field("pixel_data",
        found.trace.found_pixel_data ? std::to_string(found.trace.pixel_data_position) : "null");
  field("pixel_sum",
        loaded ? json_text::number(static_cast<double>(found.level.pixel_sum), 9) : "null");
  field("quotient", loaded ? json_text::number(found.level.quotient, 17) : "null");
  field("mean", loaded ? json_text::number(static_cast<double>(found.level.mean), 9) : "null");
  field("enrolment",
        loaded ? json_text::quoted(std::string(outcome_text(found.enrolment))) : "null");
  field("matching", loaded ? json_text::quoted(std::string(outcome_text(found.matching))) : "null");
  // The score is a JSON string with the same formatted text as in the text line, not a JSON
  // number.
  field("own_template_score",
        loaded ? json_text::quoted(std::string(format_score(found.self_score).view())) : "null");
  field("differing_pixels", std::to_string(found.differing_pixels));
  const MeantImage& meant = found.meant;
  // A nested object, built apart and added as one field. It holds either the image's properties or
  // the error, depending on "opened"; the description is added in both cases.
  std::string libtiff = "{\"opened\": " + std::string(meant.opened ? "true" : "false");
  if (meant.opened) {
    libtiff += ", \"width\": " + std::to_string(meant.width) +
               ", \"height\": " + std::to_string(meant.height) +
               ", \"bits_per_sample\": " + std::to_string(meant.bits_per_sample) +
               ", \"samples_per_pixel\": " + std::to_string(meant.samples_per_pixel) +
               ", \"photometric\": " + std::to_string(meant.photometric) +
               ", \"compression\": " + std::to_string(meant.compression) +
               ", \"fill_order\": " + std::to_string(meant.fill_order) +
               ", \"big_endian\": " + (meant.big_endian ? "true" : "false") +
               ", \"pages\": " + std::to_string(meant.pages);
  } else {
    libtiff += ", \"error\": " + json_text::quoted(meant.error);
  }
  field("libtiff", libtiff + ", \"description\": " + json_text::quoted(found.file) + "}");
  // Without an attempt the key is absent, not null. When nothing was written the output is null,
  // so the intended path is not mistaken for an existing copy.
  if (report.fix_attempted) {
    field("fix", "{\"written\": " + std::string(report.fix.written ? "true" : "false") +
                     ", \"output\": " +
                     (report.fix.written ? json_text::quoted(report.fix_output) : "null") +
                     ", \"message\": " + json_text::quoted(report.fix.message) + "}");
  }
  return json + "}";
}

}  // namespace qor4::inspect
