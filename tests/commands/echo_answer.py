#!/usr/bin/env python3
"""Reads the problem, writes argv[1] (backslash escapes decoded) as the answer
and exits with status argv[2] (default 0); argv[3], if given, goes to the
standard error."""
import codecs
import sys

from _problem import read_problem, write

read_problem()
write(codecs.decode(sys.argv[1], "unicode_escape"))
if len(sys.argv) > 3:
    sys.stderr.write(sys.argv[3])
sys.exit(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
