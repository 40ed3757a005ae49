from importlib.metadata import version

import corvane


def test_version_matches_package_release():
    assert corvane.__version__ == "0.7.0"


def test_module_and_distribution_versions_agree():
    # pyproject.toml and core/version.hpp each carry the version; catch drift.
    assert corvane.__version__ == version("corvane")
