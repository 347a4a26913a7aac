"""The start of a check of qor4_eval: the program's path as the first argument, then unittest's
own arguments.

    python3 CHECK.py PATH/TO/qor4_eval [unittest arguments]
"""

import os
import sys
import unittest


def run_checks(module):
    """Sets the module's QOR4_EVAL to the program's absolute path and runs the module's tests."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} PATH/TO/qor4_eval [unittest arguments]")
    module.QOR4_EVAL = os.path.abspath(sys.argv.pop(1))
    unittest.main(module=module, verbosity=2)
