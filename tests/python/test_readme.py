"""Every Python snippet of README.md runs as it stands.

Each ```python block runs in a child interpreter of its own, from the
repository's root (the snippets name `examples/sa_solver.py`), so a snippet
that raises, exits with an error or crashes fails its own test and leaves
nothing behind in this process. A block that needs a service is preceded by
an HTML comment `<!-- fake: <name> -->`; the test starts that loopback fake
and hands the snippet its URL and token through the environment, as a user
would hand a real service's. Blocks not meant to run are fenced as another
language (sh)."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import corvane
from corvane.constraint import IntegerEncodingMethod, less_equal
from fakes.veltrona import EngineFake

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

# Fence languages the page may use; anything else (```py, ```python3) would
# be a snippet this test silently skips.
KNOWN_LANGUAGES = {"python", "sh", ""}

FENCE = re.compile(r"^```(\S*)\s*$")
MARK = re.compile(r"^<!--\s*fake:\s*(\S+)\s*-->$")

# Generous: the local command alone takes about a second to start, and CI
# runs on two loaded cores. Only a hung snippet comes near this.
SNIPPET_TIMEOUT = 300


def blocks(text):
    """(first line number, language, code, fake name or None) of every fenced
    block; the fake is named by a marker on the last non-blank line before
    the fence."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        language = opening.group(1)
        before = next((line.strip() for line in reversed(lines[:i]) if line.strip()), "")
        mark = MARK.match(before)
        end = i + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        assert end < len(lines), f"README.md:{i + 1}: the block is never closed"
        found.append((i + 1, language, "\n".join(lines[i + 1:end]) + "\n", mark.group(1) if mark else None))
        i = end + 1
    return found


ALL_BLOCKS = blocks(README.read_text(encoding="utf-8"))
SNIPPETS = [b for b in ALL_BLOCKS if b[1] == "python"]


def veltrona(env):
    fake = EngineFake(token="readme-token").start()
    env.update(VELTRONA_URL=fake.url, VELTRONA_TOKEN=fake.token)
    return fake


# A marker's name -> a function that starts the fake, adds what the snippet
# reads to the environment and returns the fake (which has stop()).
FAKES = {"veltrona": veltrona}


def test_the_page_is_well_formed():
    assert len(SNIPPETS) >= 5
    for line, language, _, fake in ALL_BLOCKS:
        assert language in KNOWN_LANGUAGES, f"README.md:{line}: unknown fence language {language!r}"
        assert fake is None or (language == "python" and fake in FAKES), \
            f"README.md:{line}: fake {fake!r} on a {language!r} block"


def test_the_block_reader():
    text = "\n".join(["intro", "```python", "a = 1", "```", "", "<!-- fake: veltrona -->", "",
                      "```python", "b = 2", "", "c = 3", "```", "```sh", "ls", "```"])
    assert blocks(text) == [(2, "python", "a = 1\n", None), (8, "python", "b = 2\n\nc = 3\n", "veltrona"),
                            (13, "sh", "ls\n", None)]


# The table of integer encodings: a header naming the widths
# ("bits for w = 4, 7, ...") and one row per method, whose first name in
# backticks is the method and whose last cell holds the slack counts.
WIDTHS = re.compile(r"^\|.*\|\s*bits for w = ([\d, ]+)\|$")
ROW = re.compile(r"^\|\s*`(\w+)`.*\|\s*([\d, ]+)\|$")


def encoding_table(text):
    """{method name: {width: slack bits}} from the table under its header."""
    lines = text.split("\n")
    header = next(i for i, line in enumerate(lines) if WIDTHS.match(line))
    widths = [int(w) for w in WIDTHS.match(lines[header]).group(1).split(",")]
    table = {}
    for line in lines[header + 2:]:
        row = ROW.match(line)
        if not row:
            break
        counts = [int(c) for c in row.group(2).split(",")]
        assert len(counts) == len(widths), f"the row of {row.group(1)} has {len(counts)} counts"
        table[row.group(1)] = dict(zip(widths, counts))
    return table


def test_the_encoding_table_counts_what_the_module_makes():
    table = encoding_table(README.read_text(encoding="utf-8"))
    assert set(table) == set(IntegerEncodingMethod.__members__)
    # The sum of x runs from 0 to one more than the widest width, so
    # x <= width asks for the range [0, width] and is never out of reach.
    widest = max(width for row in table.values() for width in row)
    x = corvane.gen_symbols(corvane.BinaryPoly, widest + 1)
    for name, row in table.items():
        for width, bits in row.items():
            model = corvane.BinaryQuadraticModel(less_equal(x, width, method=IntegerEncodingMethod.__members__[name]))
            assert model.num_logical_vars - model.num_input_vars == bits, (name, width)


@pytest.mark.parametrize("line, code, fake", [(line, code, fake) for line, _, code, fake in SNIPPETS],
                         ids=[f"line-{b[0]}" for b in SNIPPETS])
def test_snippet_runs(line, code, fake):
    env = dict(os.environ)
    started = FAKES[fake](env) if fake else None
    try:
        run = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=env, capture_output=True, text=True,
                             timeout=SNIPPET_TIMEOUT)
    finally:
        if started is not None:
            started.stop()
    assert run.returncode == 0, (f"README.md:{line}: the snippet exited with {run.returncode}\n"
                                 f"--- stdout\n{run.stdout}--- stderr\n{run.stderr}")
    if fake:
        assert started.solves, f"README.md:{line}: the snippet never asked the {fake} fake to solve"
