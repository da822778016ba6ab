"""`python -m tabrix`: the command line (see tabrix.cli)."""
import sys

from tabrix.cli import main

sys.exit(main())
