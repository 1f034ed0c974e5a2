#!/usr/bin/env python3
"""The ZUQ emulator's command line: a local ZUQ-compatible storage service for tests, demos and
benchmarks. The service itself is the package zuqemu beside this file; run
`zuq_emulator.py --help` for the options, and see README.md for the admin interface.
"""

import sys

from zuqemu.cli import main

if __name__ == "__main__":
    sys.exit(main())
