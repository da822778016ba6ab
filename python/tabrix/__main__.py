"""`python -m tabrix`: the command line (see tabrix.cli)."""
import sys

from tabrix.cli import main

if __name__ == "__main__":
    sys.exit(main())
