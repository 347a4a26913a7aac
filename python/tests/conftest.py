"""What the module's tests share: TIFF files written from numpy arrays, runs of the built
enroll_qor4 and match_qor4, and the programs' own test images. CTest sets the environment
(python/tests/CMakeLists.txt): the programs, the source and build folders."""

import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("QOR4_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def tiff_bytes(pixels: np.ndarray) -> bytes:
    """A little-endian, uncompressed, 8-bit, black-is-zero TIFF of a 2-D uint8 array, one strip."""
    height, width = pixels.shape
    entries = [  # tag, type (3 SHORT, 4 LONG), value
        (256, 4, width),
        (257, 4, height),
        (258, 3, 8),
        (259, 3, 1),
        (262, 3, 1),
        (273, 4, 8 + 2 + 9 * 12 + 4),
        (277, 3, 1),
        (278, 4, max(height, 1)),
        (279, 4, width * height),
    ]
    directory = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        directory += struct.pack("<HHI", tag, kind, 1) + packed
    directory += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + directory + np.ascontiguousarray(pixels).tobytes()


def fixture_images():
    """Every TIFF of the programs' own samples and test fixtures."""
    images = sorted(SOURCE_DIR.glob("samples/*.tif")) + sorted(SOURCE_DIR.glob("tests/fixtures/**/*.tif"))
    assert images, f"no TIFF fixtures under {SOURCE_DIR}"
    return images


class Programs:
    """enroll_qor4 and match_qor4 run on files of one scratch folder."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.config = folder / "config"
        self.config.touch()
        self.enroll_program = os.environ["QOR4_ENROLL_PROGRAM"]
        self.match_program = os.environ["QOR4_MATCH_PROGRAM"]

    def _run(self, program, image, template):
        log = self.folder / "log"
        log.unlink(missing_ok=True)
        status = subprocess.run([program, str(image), str(template), str(self.config), str(log)],
                                check=False).returncode
        line = log.read_text() if log.exists() else ""
        prefix = f"{image} {template} "
        assert line == "" or (line.startswith(prefix) and line.endswith("\n")), line
        return status, line[len(prefix):-1]

    def enroll(self, image):
        """(exit status, accepted or None, the template's bytes or None)."""
        template = self.folder / "enrolled.tpl"
        template.unlink(missing_ok=True)
        status, fields = self._run(self.enroll_program, image, template)
        accepted = {"OK": True, "FAIL": False}.get(fields)
        written = template.read_bytes() if template.exists() else None
        return status, accepted, written

    def match(self, image, template_bytes):
        """(exit status, accepted or None, the score's text in the log or None)."""
        template = self.folder / "stored.tpl"
        template.write_bytes(template_bytes)
        status, fields = self._run(self.match_program, image, template)
        if not fields:
            return status, None, None
        outcome, _, text = fields.partition(" ")
        return status, outcome == "OK", text


@pytest.fixture
def programs(tmp_path):
    return Programs(tmp_path)
