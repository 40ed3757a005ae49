"""Error texts that quote bytes from outside (a command's output, a service's
message) reach Python as valid text of the same error type: bytes that are
not UTF-8 are shown as \\xNN, everything else as it came."""

import pytest

from corvane import BinaryPoly, Solver
from corvane.client import ExternalProcessClient, VeltronaClient
from fakes.veltrona import EngineFake, Reply

TOKEN = "secret-token"
PROBLEM = BinaryPoly(((0,), 1))


def command_client(line):
    client = ExternalProcessClient(line)
    client.parameters.timeout = 10000  # milliseconds
    return client


def error_of(action):
    with pytest.raises(Exception) as info:
        action()
    return info.value


@pytest.mark.parametrize("solve", [
    lambda client: client.solve(PROBLEM),
    lambda client: Solver(client).solve(PROBLEM),
], ids=["client", "solver"])
def test_a_command_printing_bytes_that_are_not_utf8(solve):
    # An answer that is valid text but no answer is the reference.
    garbage = error_of(lambda: solve(command_client('/usr/bin/printf "x"')))
    assert type(garbage) is RuntimeError
    assert str(garbage).startswith("This solver result is invalid. [")
    for output, shown in ((r"\377", r"\xff"), (r"a\300\257b", r"a\xc0\xafb"), (r"caf\303\251", "café")):
        error = error_of(lambda: solve(command_client(f'/usr/bin/printf "{output}"')))
        assert type(error) is RuntimeError
        assert str(error) == str(garbage).replace("x", shown, 1)


@pytest.fixture
def engine():
    fake = EngineFake(token=TOKEN).start()
    yield fake
    fake.stop()


@pytest.mark.parametrize("where, reply, message", [
    ("answer", Reply(400, b'{"error": "bad \xff byte"}'), r"bad \xff byte"),
    ("answer", Reply(400, b'{"error": "caf\xc3\xa9 \xed\xa0\x80"}'), r"café \xed\xa0\x80"),
    ("health", Reply(503, b'{"status": "\xfe"}'), r"status \xfe"),
])
def test_a_service_message_with_bytes_that_are_not_utf8(engine, where, reply, message):
    setattr(engine, where, reply)
    error = error_of(lambda: VeltronaClient(TOKEN, engine.url).solve(PROBLEM))
    assert type(error) is RuntimeError
    assert str(error) == message
