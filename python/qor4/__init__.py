"""libqor4 in Python: enroll_qor4's and match_qor4's measurement, enrolment and matching on TIFF
bytes, files and numpy arrays, with the programs' bits.

    import qor4
    measurement = qor4.measure_tiff("face.tif")      # or qor4.measure(uint8_array)
    accepted, template = qor4.enroll(measurement)    # template: 4 bytes, None on FAIL
    accepted, score, text = qor4.match(measurement, template)

Failures raise qor4.Error, whose .status is the programs' exit status for the same failure.
"""

from ._qor4 import (
    MAX_PIXELS,
    TEMPLATE_SIZE,
    Error,
    Measurement,
    __version__,
    enroll,
    format_score,
    match,
    match_many,
    measure,
    measure_many,
    measure_tiff,
    read_tiff,
)

__all__ = [
    "MAX_PIXELS",
    "TEMPLATE_SIZE",
    "Error",
    "Measurement",
    "enroll",
    "format_score",
    "match",
    "match_many",
    "measure",
    "measure_many",
    "measure_tiff",
    "read_tiff",
]
