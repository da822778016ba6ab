"""High-performance .xlsx reader/writer."""
from _tabrix import *  # noqa: F401,F403
from _tabrix import __doc__  # noqa: F401

from ._version import __version__  # noqa: F401
