"""The module against enroll_qor4 and match_qor4: for the programs' own test images and for random
images of every size up to the limit, the same outcome, template bytes, score text and refusal
status; and the measurement against a numpy reference of the arithmetic."""

import math
import struct

import numpy as np
import pytest

import qor4
from conftest import fixture_images, tiff_bytes

LIMIT = qor4.MAX_PIXELS


def single(value):
    return struct.pack("<f", value)


# Templates that are no enrolment's: zeros, the extremes of a float, subnormals, infinities,
# NaNs (one with a payload), and lengths other than 4.
SPECIAL_TEMPLATES = [
    single(0.0), single(-0.0), single(100.0), single(255.83935546875), single(1e-45),
    single(-1.0), single(3.4028234663852886e38), single(-3.4028234663852886e38),
    single(math.inf), single(-math.inf), single(math.nan), b"\x01\x00\xc0\x7f",
    single(127.5) + b"\x99", b"\x00\x00\xc8", b"",
]


def python_enroll(image):
    """(status, accepted, template) as the module gives them, in the programs' terms."""
    try:
        measurement = qor4.measure_tiff(image)
    except qor4.Error as error:
        return error.status, None, None
    accepted, template = qor4.enroll(measurement)
    return 0, accepted, template


def python_match(image, template):
    try:
        measurement = qor4.measure_tiff(image)
        accepted, score, text = qor4.match(measurement, template)
    except qor4.Error as error:
        return error.status, None, None
    assert single(score) == single(float(np.float32(score)))
    assert text == qor4.format_score(score)
    return 0, accepted, text


def check_image(programs, image, templates):
    """Enrols and matches one image file both ways, against every template; returns the enrolled
    template (or None)."""
    enrolled = programs.enroll(image)
    assert python_enroll(image) == enrolled, image
    for template in templates:
        assert python_match(image, template) == programs.match(image, template), (image, template)
    return enrolled[2]


def test_every_fixture_image_and_template_gives_the_programs_results(programs):
    images = fixture_images()
    enrolled = [programs.enroll(image)[2] for image in images]
    templates = [template for template in enrolled if template] + SPECIAL_TEMPLATES
    refused = 0
    for image in images:
        check_image(programs, image, templates)
        refused += python_enroll(image)[0] == 6
    # The fixtures hold images the reader refuses and images it accepts: both paths ran.
    assert 0 < refused < len(images)


# A TIFF's width and height are at most 65,535 as the reader takes them.
SIDE = 65535


def random_shapes(rng, side=SIDE):
    """(height, width) of every kind up to the limit: one pixel, the longest row and column,
    640 x 640, shapes just under it, no pixels, and random shapes of every order of magnitude."""
    longest = min(side, LIMIT)
    shapes = [(1, 1), (1, longest), (longest, 1), (LIMIT // longest, longest), (640, 640),
              (641, 639), (0, 7), (5, 0)]
    while len(shapes) < 40:
        pixels = int(math.exp(rng.uniform(0, math.log(LIMIT))))
        width = int(rng.integers(max(1, pixels // side), min(pixels, side) + 1))
        shapes.append((max(1, pixels // width), width))
    return shapes


def random_pixels(rng, shape, kind):
    if kind == "uniform":
        return rng.integers(0, 256, size=shape, dtype=np.uint8)
    if kind == "constant":
        # Multiples of 21 and 19 make each program's rule refuse; 255 makes the sum inexact.
        return np.full(shape, rng.choice([0, 21, 38, 84, 133, 190, 231, 252, 255]), dtype=np.uint8)
    # Near a multiple of 21: quotients on both sides of a whole part the enrolment refuses.
    centre = int(rng.choice([21, 42, 105, 168, 210, 252]))
    return rng.integers(centre - 1, min(centre + 2, 256), size=shape, dtype=np.uint8)


def test_random_images_of_every_size_up_to_the_limit_give_the_programs_results(programs, tmp_path):
    rng = np.random.default_rng(28)
    kinds = ["uniform", "constant", "near"]
    for index, shape in enumerate(random_shapes(rng)):
        pixels = random_pixels(rng, shape, kinds[index % 3])
        data = tiff_bytes(pixels)
        image = tmp_path / f"random-{index}.tif"
        image.write_bytes(data)
        templates = [single(float(rng.uniform(-10, 300))), single(math.nan)]
        enrolled = check_image(programs, image, templates)
        if enrolled:
            check_image(programs, image, [enrolled])
        if python_enroll(image)[0] != 0:
            assert pixels.size == 0, shape  # the reader refuses only the images without pixels
            continue
        measured = qor4.measure_tiff(data)
        assert qor4.measure(pixels) == measured, shape
        assert qor4.measure_tiff(image) == measured
        assert np.array_equal(qor4.read_tiff(data), pixels)


@pytest.mark.parametrize("shape", [(641, 640), (7, SIDE), (SIDE, 7)])
def test_images_over_the_limit_are_refused_as_the_programs_refuse_them(programs, tmp_path, shape):
    pixels = np.zeros(shape, dtype=np.uint8)
    image = tmp_path / "large.tif"
    image.write_bytes(tiff_bytes(pixels))
    assert programs.enroll(image) == (6, None, None)
    assert python_enroll(image) == (6, None, None)
    with pytest.raises(qor4.Error) as refused:
        qor4.measure(pixels)
    assert refused.value.status == 6
    assert refused.value.code == 12


def reference_measurement(pixels):
    """The docs' arithmetic in numpy: the sequential single-precision sum in row-major order, the
    quotient in double precision, the mean rounded to single."""
    count = pixels.size
    total = np.cumsum(pixels.ravel(), dtype=np.float32)[-1] if count else np.float32(0)
    quotient = float(total) / count if count else math.nan
    return float(total), quotient, float(np.float32(quotient))


def bits(value):
    return struct.pack("<d", value)


def test_the_measurement_agrees_with_the_numpy_reference_on_random_arrays():
    rng = np.random.default_rng(2028)
    arrays = [np.full((640, 640), 255, dtype=np.uint8), np.zeros((0, 3), dtype=np.uint8)]
    for shape in random_shapes(rng, side=LIMIT):
        arrays.append(random_pixels(rng, shape, "uniform"))
        arrays.append(random_pixels(rng, shape, "constant"))
    # Views in other orders and strides: the reference reads them in row-major order too.
    arrays += [arrays[2].T, arrays[4][::-1, ::3], arrays[6][:, ::-2]]
    for pixels in arrays:
        measurement = qor4.measure(pixels)
        pixel_sum, quotient, mean = reference_measurement(pixels)
        assert (measurement.height, measurement.width) == pixels.shape
        assert bits(measurement.pixel_sum) == bits(pixel_sum), pixels.shape
        assert bits(measurement.quotient) == bits(quotient), pixels.shape
        assert bits(measurement.mean) == bits(mean), pixels.shape
    assert qor4.measure(arrays[0]).mean == 255.83935546875
