/* libqor4: enrolment and matching of 8-bit grayscale TIFF images by their mean gray level, in the
 * caller's process, with the bits enroll_qor4 and match_qor4 give.
 *
 * Every function is reentrant and thread-safe: the library keeps no state between calls and
 * touches only what the caller passes. Nothing it returns needs freeing. Every call that can fail
 * returns an int code: QOR4_OK (0), or one of the codes below, which qor4_strerror explains and
 * qor4_exit_status relates to the programs' exit statuses.
 *
 * The measurement is a struct whose first member is its size: set `size = sizeof(qor4_measurement)`
 * before passing one, so that a later version can add members at its end without a break. */
#ifndef QOR4_H
#define QOR4_H

#include <stddef.h>
#include <stdint.h>

#if defined(QOR4_BUILDING_LIBRARY)
#define QOR4_API __attribute__((visibility("default")))
#else
#define QOR4_API
#endif

#ifdef __cplusplus
#define QOR4_NOEXCEPT noexcept
extern "C" {
#else
#define QOR4_NOEXCEPT
#endif

/* The version of this header; qor4_version() gives the library's, QOR4_VERSION_NUMBER's way. */
#define QOR4_VERSION_MAJOR 1
#define QOR4_VERSION_MINOR 0
#define QOR4_VERSION_PATCH 0
#define QOR4_VERSION_STRING "1.0.0"
#define QOR4_VERSION_NUMBER \
  (QOR4_VERSION_MAJOR * 10000 + QOR4_VERSION_MINOR * 100 + QOR4_VERSION_PATCH)

/* The most pixels an image may have (width x height): 640 x 640, or any shape of that area. */
#define QOR4_MAX_PIXELS 409600

/* Bytes of a template: the enrolled mean as an IEEE-754 single, least significant byte first. */
#define QOR4_TEMPLATE_SIZE 4

/* Bytes qor4_format_score needs, its NUL included:
 * "-340282346638528859811704183484516925440.000000" is the longest text of a float. */
#define QOR4_SCORE_TEXT_MAX 48

/* Codes. 1 to 12 are the reader's refusals (match_qor4 and enroll_qor4 exit with status 6 for
 * each, and the numbers are the reader's own); 20 and up are the library's. Fixed: a code keeps
 * its number in every version. */
enum {
  QOR4_OK = 0,
  /* The reader refused the image (exit status 6). */
  QOR4_ERR_INCOMPLETE = 1,             /* a read fell short, a seek failed, or no StripOffsets */
  QOR4_ERR_NOT_LITTLE_ENDIAN = 2,      /* the byte order is not "II" */
  QOR4_ERR_NOT_VERSION_42 = 3,         /* the version field is not 42 */
  QOR4_ERR_NOT_MAIN_IMAGE = 4,         /* NewSubfileType is not 0 */
  QOR4_ERR_NOT_8_BITS = 5,             /* BitsPerSample is not 8 */
  QOR4_ERR_COMPRESSED = 6,             /* Compression is not 1 */
  QOR4_ERR_NOT_BLACK_IS_ZERO = 7,      /* PhotometricInterpretation is not 1 */
  QOR4_ERR_NOT_ONE_SAMPLE = 8,         /* SamplesPerPixel is not 1 */
  QOR4_ERR_NOT_CONTIGUOUS_PLANES = 11, /* PlanarConfiguration is not 1 */
  QOR4_ERR_TOO_LARGE = 12,             /* width x height exceeds QOR4_MAX_PIXELS */
  /* The template holds fewer than 4 bytes (exit status 5, template_unreadable). */
  QOR4_ERR_TEMPLATE_TOO_SHORT = 20,
  /* A pointer argument is null where it may not be, or a stride is 0 for a dimension above 1
   * (no program status: the programs take no such argument). */
  QOR4_ERR_INVALID_ARGUMENT = 21,
  /* The measurement's `size` is smaller than any version of the struct this library knows. */
  QOR4_ERR_MEASUREMENT_SIZE = 22,
  /* qor4_read_tiff_pixels: `capacity` is smaller than width x height (which it still reports). */
  QOR4_ERR_CAPACITY_TOO_SMALL = 23,
  /* The library could not allocate its working space for the reader. */
  QOR4_ERR_OUT_OF_MEMORY = 24
};

/* An image's gray level, as the programs compute it. */
typedef struct qor4_measurement {
  uint32_t size;   /* set by the caller: sizeof(qor4_measurement) */
  uint32_t width;  /* pixels per row */
  uint32_t height; /* rows */
  float pixel_sum; /* the pixels added in row-major order, rounded to single after each */
  double quotient; /* pixel_sum / (width x height) in double precision; NaN without pixels */
  float mean;      /* quotient rounded to single precision: the template's value */
} qor4_measurement;

/* Runs the programs' TIFF reader on the `length` bytes at `bytes` and measures the image it keeps.
 * QOR4_OK, or the reader's refusal (1 to 12) with `*measurement` left as it was. */
QOR4_API int qor4_measure_tiff(const uint8_t* bytes, size_t length,
                               qor4_measurement* measurement) QOR4_NOEXCEPT;

/* Runs the reader on the bytes and copies the width x height pixels it keeps, row after row, into
 * `pixels` (`capacity` bytes; may be null when `capacity` is 0). `*width` and `*height` are set
 * whenever the reader accepts the image, also when the code is QOR4_ERR_CAPACITY_TOO_SMALL, so
 * that a first call with no buffer gives the size to allocate. */
QOR4_API int qor4_read_tiff_pixels(const uint8_t* bytes, size_t length, uint8_t* pixels,
                                   size_t capacity, size_t* width, size_t* height) QOR4_NOEXCEPT;

/* Measures the caller's pixels: pixel (x, y) is the byte at pixels + y * row_stride +
 * x * column_stride (strides in bytes, either sign). The same exact sum in row-major order, the
 * same quotient and mean as for an image the reader keeps, and the same limit: QOR4_ERR_TOO_LARGE
 * beyond QOR4_MAX_PIXELS. An image without pixels (width or height 0) has a NaN quotient. */
QOR4_API int qor4_measure_pixels(const uint8_t* pixels, size_t width, size_t height,
                                 ptrdiff_t row_stride, ptrdiff_t column_stride,
                                 qor4_measurement* measurement) QOR4_NOEXCEPT;

/* enroll_qor4's rule. `*accepted` is 1 for OK, 0 for FAIL; on OK `template_bytes` receives the
 * 4 bytes enroll_qor4 writes, on FAIL it is left as it was (the program writes no template). */
QOR4_API int qor4_enroll(const qor4_measurement* measurement,
                         uint8_t template_bytes[QOR4_TEMPLATE_SIZE], int* accepted) QOR4_NOEXCEPT;

/* match_qor4's rule against the template's first 4 bytes (`length` of them at `template_bytes`;
 * fewer than 4: QOR4_ERR_TEMPLATE_TOO_SHORT, as match_qor4 refuses such a file). `*accepted` is
 * 1 for OK, 0 for FAIL; `*score` is the score match_qor4's log line gives (0 on FAIL). */
QOR4_API int qor4_match(const qor4_measurement* measurement, const uint8_t* template_bytes,
                        size_t length, float* score, int* accepted) QOR4_NOEXCEPT;

/* The score as the result log writes it (printf's "%8.6f" of the score widened to double, a NaN
 * as "nan"), NUL-terminated, into `text`, which holds QOR4_SCORE_TEXT_MAX bytes. */
QOR4_API int qor4_format_score(float score, char text[QOR4_SCORE_TEXT_MAX]) QOR4_NOEXCEPT;

/* A line of plain English for `code`; "unknown code" for a number that is none. Never null,
 * never to be freed. */
QOR4_API const char* qor4_strerror(int code) QOR4_NOEXCEPT;

/* The exit status enroll_qor4 and match_qor4 give for the failure `code` stands for (0 for
 * QOR4_OK, 6 for a reader refusal, 5 for a short template), or -1 for a code they never meet. */
QOR4_API int qor4_exit_status(int code) QOR4_NOEXCEPT;

/* The library's version as QOR4_VERSION_NUMBER gives the header's: compare the two to see which
 * library a program runs with. */
QOR4_API int qor4_version(void) QOR4_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#undef QOR4_NOEXCEPT

#endif /* QOR4_H */
