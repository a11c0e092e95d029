"""pytest fixtures shared by every black-box test file (helpers: talvex_testlib)."""
import pytest

import talvex_testlib as tl


@pytest.fixture
def server_factory():
    """Starts servers with talvex_testlib.start_server(**kwargs); stops them all afterwards."""
    started = []

    def start(**kwargs):
        srv = tl.start_server(**kwargs)
        started.append(srv)
        return srv

    yield start
    for srv in started:
        srv.cleanup()


@pytest.fixture
def server(server_factory):
    """A fresh server with default options on free ports."""
    return server_factory()


@pytest.fixture(scope="module")
def shared_server():
    """One server for a whole test file, for tests that do not change its state."""
    srv = tl.start_server()
    yield srv
    srv.cleanup()


@pytest.fixture
def admin(server):
    """A requests.Session signed in as admin on the `server` fixture."""
    return server.sign_in()


def pytest_configure(config):
    # The servers' HTTPS pairs are self-signed: tests do not verify them.
    config.addinivalue_line("filterwarnings", "ignore:Unverified HTTPS request")
