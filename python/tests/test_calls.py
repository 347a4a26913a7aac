"""The module's calls: what each takes and gives, what it refuses and how, and its documentation."""

import ast
import inspect
import os
import pathlib
import pickle
import pydoc
import re
import struct
import tracemalloc

import numpy as np
import pytest

import qor4
from conftest import SOURCE_DIR, tiff_bytes

CHECKER = SOURCE_DIR / "samples" / "checker.tif"
WRITERS = SOURCE_DIR / "tests" / "fixtures" / "writers"


def test_a_tiff_is_measured_alike_from_its_bytes_its_path_and_its_pixels():
    data = CHECKER.read_bytes()
    measurement = qor4.measure_tiff(data)
    for same in [bytearray(data), memoryview(data), str(CHECKER), CHECKER,
                 os.fsencode(CHECKER).decode()]:
        assert qor4.measure_tiff(same) == measurement
    pixels = qor4.read_tiff(CHECKER)
    assert pixels.dtype == np.uint8 and pixels.shape == (measurement.height, measurement.width)
    assert np.array_equal(pixels, qor4.read_tiff(data))
    assert qor4.measure(pixels) == measurement
    assert hash(qor4.measure(pixels)) == hash(measurement)


def test_read_tiff_gives_the_pixels_row_after_row():
    pixels = np.arange(6 * 9, dtype=np.uint8).reshape(6, 9)
    assert np.array_equal(qor4.read_tiff(tiff_bytes(pixels)), pixels)


@pytest.mark.parametrize("name, view", [
    ("transposed", lambda a: a.T),
    ("reversed rows and columns", lambda a: a[::-1, ::-1]),
    ("every third column", lambda a: a[:, ::3]),
    ("a window", lambda a: a[100:300, 17:501]),
    ("column-major", np.asfortranarray),
    ("read-only", lambda a: np.frombuffer(a.tobytes(), dtype=np.uint8).reshape(a.shape)),
])
def test_views_of_any_strides_are_measured_in_place_as_their_copies(name, view):
    base = np.random.default_rng(5).integers(0, 256, size=(640, 640), dtype=np.uint8)
    pixels = view(base)
    expected = qor4.measure(np.ascontiguousarray(pixels))
    tracemalloc.start()
    try:
        measurement = qor4.measure(pixels)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert measurement == expected, name
    # numpy reports its allocations to tracemalloc: a copy of the pixels would show here.
    assert peak < pixels.size // 4, name


@pytest.mark.parametrize("argument", [
    np.array([[300, 1]], dtype=np.int64),  # a cast would read 300 as 44
    np.zeros((4, 4), dtype=np.uint16),
    np.zeros((4, 4), dtype=np.int8),
    np.zeros((4, 4), dtype=np.float64),
    np.zeros((4, 4), dtype=bool),
    np.zeros(16, dtype=np.uint8),
    np.zeros((2, 2, 2), dtype=np.uint8),
    [[1, 2], [3, 4]],
    b"\x01\x02\x03\x04",
    memoryview(b"\x01\x02\x03\x04").cast("B", (2, 2)),
], ids=["int64 300", "uint16", "int8", "float64", "bool", "1-D", "3-D", "list", "bytes", "memoryview"])
def test_anything_but_a_2d_uint8_array_is_a_type_error_never_cast(argument):
    with pytest.raises(TypeError, match="2-D numpy.uint8 array"):
        qor4.measure(argument)
    with pytest.raises(TypeError, match="array 1: expected a 2-D numpy.uint8 array"):
        qor4.measure_many([np.zeros((2, 2), dtype=np.uint8), argument])


def test_a_stride_of_0_is_refused_by_the_library_not_measured_wrong():
    pixels = np.broadcast_to(np.uint8(7), (3, 4))
    error = refusal(qor4.measure, pixels)
    assert (error.status, error.code) == (None, 21)
    assert qor4.measure(np.broadcast_to(np.uint8(7), (1, 1))).mean == 7.0


def refusal(call, *arguments):
    with pytest.raises(qor4.Error) as raised:
        call(*arguments)
    return raised.value


# The writers' fixtures the reader refuses, with the reader's code for each (qor4.h).
REFUSED_FIXTURES = [
    ("tiffcp-big-endian.tif", 2), ("imagemagick-16-bit.tif", 5), ("imagemagick-lzw.tif", 6),
    ("netpbm-min-is-white.tif", 7), ("imagemagick-rgb.tif", 5),
]


@pytest.mark.parametrize("name, code", REFUSED_FIXTURES)
def test_a_refused_image_raises_status_6_with_the_readers_words(name, code):
    for call in (qor4.measure_tiff, qor4.read_tiff):
        error = refusal(call, WRITERS / name)
        assert (error.status, error.code) == (6, code), name
        assert str(error) and str(error) == str(refusal(call, (WRITERS / name).read_bytes()))
    words = {str(refusal(qor4.measure_tiff, WRITERS / other)) for other, _ in REFUSED_FIXTURES}
    assert len(words) == len({code for _, code in REFUSED_FIXTURES})  # each code its own words


@pytest.mark.parametrize("data", [b"", b"II*\0", tiff_bytes(np.ones((4, 4), np.uint8))[:-1], pathlib.Path("/")],
                         ids=["empty", "header only", "last pixel cut", "a folder"])
def test_short_bytes_are_refused_as_incomplete(data):
    error = refusal(qor4.measure_tiff, data)
    assert (error.status, error.code) == (6, 1)


def test_a_file_that_cannot_be_opened_is_status_4():
    error = refusal(qor4.measure_tiff, SOURCE_DIR / "no such image.tif")
    assert (error.status, error.code) == (4, None)
    assert "no such image.tif" in str(error)
    with pytest.raises(TypeError, match="bytes-like object"):
        qor4.measure_tiff(12)


def test_enrolment_and_matching_of_one_measurement():
    measurement = qor4.measure(np.full((640, 640), 255, dtype=np.uint8))
    accepted, template = qor4.enroll(measurement)
    assert accepted and template == struct.pack("<f", 255.83935546875)
    for same in (template, bytearray(template), memoryview(template), template + b"tail"):
        assert qor4.match(measurement, same) == (True, 1.0, "1.000000")
    # A whole part of the mean that is a multiple of 19 fails the matching; 21, the enrolment.
    assert qor4.match(qor4.measure(np.full((3, 3), 38, dtype=np.uint8)), template) == (
        False, 0.0, "0.000000")
    assert qor4.enroll(qor4.measure(np.full((3, 3), 42, dtype=np.uint8))) == (False, None)


@pytest.mark.parametrize("template", [b"", b"\x00", b"\x00\x00\xc8"])
def test_a_template_shorter_than_4_bytes_is_status_5(template):
    measurement = qor4.measure_tiff(CHECKER)
    error = refusal(qor4.match, measurement, template)
    assert (error.status, error.code) == (5, 20)
    error = refusal(qor4.match_many, [measurement], [b"\x00\x00\xc8B", template])
    assert (error.status, error.code) == (5, 20)
    assert str(error).startswith("template 1: ")
    with pytest.raises(TypeError, match="measurement 1: expected a qor4.Measurement"):
        qor4.match_many([measurement, b"\x00\x00\xc8B"], [template])


@pytest.mark.parametrize("score, text", [
    (0.0, "0.000000"), (1.0, "1.000000"), (0.890717, "0.890717"), (-0.5, "-0.500000"),
    (float("nan"), "     nan"), (float("-inf"), "    -inf"), (float("inf"), "     inf"),
    (-3.4028234663852886e38, "-340282346638528859811704183484516925440.000000"),
])
def test_format_score_gives_the_logs_text(score, text):
    assert qor4.format_score(score) == text


def test_match_many_gives_what_match_gives_for_every_pair():
    rng = np.random.default_rng(11)
    measurements = qor4.measure_many(
        [rng.integers(low, low + 40, size=(30, 40), dtype=np.uint8) for low in range(0, 216, 9)])
    templates = [struct.pack("<f", value) for value in rng.uniform(-20, 280, size=17)]
    templates += [struct.pack("<f", float("nan")), qor4.enroll(measurements[3])[1]]
    scores, accepted = qor4.match_many(measurements, templates, threads=1)
    assert scores.dtype == np.float64 and accepted.dtype == np.bool_
    assert scores.shape == accepted.shape == (len(measurements), len(templates))
    for row, measurement in enumerate(measurements):
        for column, template in enumerate(templates):
            ok, score, _ = qor4.match(measurement, template)
            assert accepted[row, column] == ok
            assert struct.pack("<d", scores[row, column]) == struct.pack("<d", score)
    assert not accepted.all() and accepted.any()
    # The same templates as an (n, 4) array, contiguous or not.
    table = np.frombuffer(b"".join(templates), dtype=np.uint8).reshape(-1, 4)
    wide = np.zeros((len(templates), 8), dtype=np.uint8)
    wide[:, ::2] = table
    for same, threads in ((templates, 5), (templates, None), (table, 3), (wide[:, ::2], 1)):
        again = qor4.match_many(measurements, same, threads=threads)
        assert np.array_equal(again[0], scores, equal_nan=True)
        assert np.array_equal(again[1], accepted)
    empty = qor4.match_many([], templates)
    assert empty[0].shape == (0, len(templates))


@pytest.mark.parametrize("templates", [
    np.zeros((3, 5), dtype=np.uint8), np.zeros((3, 4), dtype=np.int32), np.zeros(4, dtype=np.uint8)])
def test_match_many_takes_only_n_by_4_uint8_arrays(templates):
    with pytest.raises(TypeError, match=r"\(n, 4\) numpy.uint8"):
        qor4.match_many([qor4.measure_tiff(CHECKER)], templates)


def test_a_measurement_is_read_only_comparable_and_picklable():
    measurement = qor4.measure_tiff(CHECKER)
    assert pickle.loads(pickle.dumps(measurement)) == measurement
    empty = qor4.measure(np.zeros((0, 4), dtype=np.uint8))
    assert pickle.loads(pickle.dumps(empty)) == empty  # a NaN quotient equals itself
    assert empty != measurement and measurement != "a measurement"
    assert repr(measurement).startswith("Measurement(width=72, height=54, pixel_sum=495653.0,")
    with pytest.raises(AttributeError):
        measurement.mean = 1.0
    with pytest.raises(TypeError):
        qor4.Measurement()


def test_help_documents_every_call():
    text = pydoc.render_doc(qor4, renderer=pydoc.plaintext)
    for name in qor4.__all__:
        documented = getattr(qor4, name)
        if callable(documented):
            assert documented.__doc__ and len(documented.__doc__) > 60, name
            assert name in text, name
    # The library's version, which the wheel also takes from the project's.
    project = re.search(r"project\(qor4\s+VERSION\s+([0-9.]+)",
                        (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
    assert qor4.__version__ == project


def stub_signatures():
    tree = ast.parse(pathlib.Path(qor4.__file__).with_name("__init__.pyi").read_text())
    signatures = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            signatures[node.name] = [argument.arg for argument in node.args.args]
        elif isinstance(node, ast.ClassDef):
            signatures[node.name] = None
        elif isinstance(node, ast.AnnAssign) and not re.fullmatch(r"_[A-Za-z]\w*", node.target.id):
            signatures[node.target.id] = None
    return signatures


def test_the_stubs_name_every_call_with_its_arguments():
    signatures = stub_signatures()
    assert set(signatures) == set(qor4.__all__) | {"__version__"}
    for name, arguments in signatures.items():
        if arguments is None:
            continue
        call = getattr(qor4, name)
        try:
            runtime = list(inspect.signature(call).parameters)
        except ValueError:
            # pybind11 puts the signature on the docstring's first line: name(a: type, b: type = ...)
            first_line = call.__doc__.splitlines()[0]
            runtime = re.findall(r"(\w+): ", first_line.partition("(")[2].rpartition(")")[0])
        assert runtime == arguments, name


def test_match_takes_its_arguments_by_position_or_name_and_refuses_others():
    measurement = qor4.measure_tiff(CHECKER)
    template = qor4.enroll(measurement)[1]
    expected = qor4.match(measurement, template)
    assert qor4.match(measurement, template=template) == expected
    assert qor4.match(template=template, measurement=measurement) == expected
    for arguments, keywords in [((measurement,), {}), ((measurement, template, template), {}),
                                ((template, measurement), {}), ((measurement,), {"tmpl": template}),
                                ((measurement, template), {"template": template}),
                                ((measurement, 4.0), {})]:
        with pytest.raises(TypeError):
            qor4.match(*arguments, **keywords)
