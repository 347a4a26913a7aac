"""The module as users get it: the README's example, `cmake --install`'s folder, and the wheel
installed into a virtual environment that sees the system's packages."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = Path(os.environ.get("QOR4_BUILD_DIR", SOURCE_DIR / "build"))


def readme_example():
    """The Python example of the README's "Using the library"."""
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme.partition("\n## Using the library\n")[2].partition("\n## ")[0]
    examples = re.findall(r"```python\n(.*?)```", section, re.DOTALL)
    assert len(examples) == 1, "one Python example in the README's Using the library"
    return examples[0]


def run_example(python, environment):
    """Runs the example in the source folder (it reads samples/) and prints where qor4 came from;
    returns that file."""
    script = readme_example() + "\nimport qor4 as _q\nprint(_q.__file__)\n"
    result = subprocess.run([python, "-c", script], cwd=SOURCE_DIR, env=environment, capture_output=True,
                            text=True, check=False)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) >= 2, result.stdout  # the example prints what it finds
    return Path(lines[-1])


def clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    environment.update(extra)
    return environment


def test_the_readme_example_runs_and_is_five_lines():
    assert len(readme_example().strip().splitlines()) == 5
    where = run_example(sys.executable, clean_environment(PYTHONPATH=os.environ["PYTHONPATH"]))
    assert where.is_relative_to(BUILD_DIR)


def test_cmake_install_puts_the_package_where_debians_python_finds_it(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix), "--component",
                    "python"], check=True, capture_output=True)
    package = prefix / "lib" / "python3" / "dist-packages" / "qor4"
    names = sorted(path.name for path in package.iterdir())
    assert names[:3] == ["__init__.py", "__init__.pyi", "_qor4" + names[2][5:]] and "py.typed" in names
    where = run_example(sys.executable, clean_environment(PYTHONPATH=str(package.parent)))
    assert where.is_relative_to(package)


def test_the_wheel_builds_offline_and_installs_into_a_venv_with_system_packages(tmp_path):
    # The wheel is made from this build folder's extension (QOR4_CMAKE_BUILD_DIR), so the test
    # builds nothing afresh.
    dist = tmp_path / "dist"
    environment = clean_environment(QOR4_CMAKE_BUILD_DIR=str(BUILD_DIR))
    subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir",
                    str(dist), str(SOURCE_DIR / "python")], check=True, env=environment,
                   capture_output=True)
    wheels = list(dist.glob("qor4-*.whl"))
    assert len(wheels) == 1, wheels
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                    str(wheels[0])], check=True, env=clean_environment())
    where = run_example(python, clean_environment())
    assert where.is_relative_to(venv)
    assert (where.parent / "py.typed").exists() and (where.parent / "__init__.pyi").exists()
