"""Sphinx settings for the tabrix reference. The API pages are generated
from the docstrings of the built extension, so the build needs `_tabrix`
importable (make docs puts the development build on the path)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))

import tabrix  # noqa: E402

project = "tabrix"
author = "the tabrix developers"
copyright = "the tabrix developers"
release = tabrix.__version__
version = release

extensions = ["sphinx.ext.autodoc"]
autodoc_member_order = "alphabetical"
autodoc_typehints = "none"
autodoc_default_options = {"members": True, "undoc-members": True}
# Names that appear in the docstrings' signatures and texts but are no
# documented objects of their own.
nitpick_ignore_regex = [(r"py:.*", r"(_tabrix|builtins|os|typing|collections)\..*")]

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = ["_static"]
html_title = f"tabrix {release}"
