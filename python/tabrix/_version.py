"""The installed distribution's version, read from its metadata."""
from importlib import metadata
from pathlib import Path


def _source_tree_version() -> str:
    # Run from a checkout (PYTHONPATH=BUILD:python) with nothing installed:
    # the version pyproject.toml declares is the true one.
    import tomllib

    try:
        with open(Path(__file__).resolve().parents[2] / "pyproject.toml", "rb") as f:
            return str(tomllib.load(f)["project"]["version"])
    except (OSError, KeyError, tomllib.TOMLDecodeError):
        return "0+unknown"


try:
    __version__: str = metadata.version("tabrix")
except metadata.PackageNotFoundError:
    __version__ = _source_tree_version()
