"""The tabrix demonstration: `python examples/demo.py [OUT]`, the same as
`tabrix demo [OUT]`. The tour itself lives in tabrix.demo."""
import sys

from tabrix.demo import main

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else None)
