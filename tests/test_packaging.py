"""What the package declares: the metadata a wheel carries, and the version
the module reports."""
import tomllib
from pathlib import Path

import tabrix

ROOT = Path(__file__).resolve().parents[1]


def test_metadata_is_complete():
    meta = tomllib.loads((ROOT / "pyproject.toml").read_text())
    project = meta["project"]
    assert project["requires-python"] == ">=3.12"
    assert project["license"] == {"text": "MIT"} and "MIT License" in (ROOT / "LICENSE").read_text()
    assert "License :: OSI Approved :: MIT License" in project["classifiers"]
    assert "Typing :: Typed" in project["classifiers"]
    assert {"Homepage", "Source", "Changelog"} <= set(project["urls"])
    assert project["scripts"] == {"tabrix": "tabrix.cli:main"}
    assert (ROOT / project["readme"]).is_file() and (ROOT / "CHANGELOG.md").is_file()
    # The build tree is kept out of the checkout.
    build_dir = Path(meta["tool"]["scikit-build"]["build-dir"])
    assert build_dir.is_absolute() and ROOT not in build_dir.parents
    assert tabrix.__version__ == project["version"]
    assert f"## {project['version']}" in (ROOT / "CHANGELOG.md").read_text()
