"""A test certificate authority for the HTTPS fakes: a CA made at test time,
a server certificate for 127.0.0.1 and localhost, and the CA file that the
clients are told to trust through corvane.client.set_trusted_certificates."""
import os
import ssl
import tempfile

import pytest
import trustme


@pytest.fixture(scope="session")
def test_ca():
    return trustme.CA()


def server_context(ca, *names, common_name=None):
    """A server's TLS context with a certificate of `ca` for `names`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ca.issue_cert(*names, common_name=common_name).configure_cert(context)
    return context


@pytest.fixture(scope="session")
def server_ssl_context(test_ca):
    return server_context(test_ca, "127.0.0.1", "localhost")


@pytest.fixture
def trusted_ca(test_ca, tmp_path):
    """Trusts the test CA for the duration of a test."""
    from corvane import client
    path = tmp_path / "ca.pem"
    test_ca.cert_pem.write_to_path(str(path))
    client.set_trusted_certificates(str(path))
    yield str(path)
    client.set_trusted_certificates("")


def start_trusted(fake, *names):
    """Starts `fake` over https with a certificate of a new CA for `names`
    (127.0.0.1 when none are given), and has the clients trust that CA: for
    child interpreters, which have no fixtures."""
    from corvane import client
    ca = trustme.CA()
    fake.start(ssl_context=server_context(ca, *(names or ("127.0.0.1",))))
    bundle = os.path.join(tempfile.mkdtemp(), "ca.pem")
    ca.cert_pem.write_to_path(bundle)
    client.set_trusted_certificates(bundle)
    return fake
