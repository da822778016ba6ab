import os
import sys

# While the extension is assembled piece by piece, bind functions lazily so a
# part that is not there yet fails only where it is called.
sys.setdlopenflags(os.RTLD_LAZY)

import pytest  # noqa: E402


@pytest.fixture
def tmp_xlsx(tmp_path):
    return str(tmp_path / "book.xlsx")
