"""Where a request goes is where its URL says: the host and port of the
authority, which ends at the first "/", "?" or "#" after "scheme://". An "@"
in a path (`/users/@me`, `/v1/team@org`) names no user and no host, in
`url`, in `proxy` and in a redirect's Location alike; and no error text
shows the user part of the authority, whatever follows it.

Every case runs in a child interpreter in a network namespace that holds
only loopback, with a name server of the test's own that answers every name
with 127.0.0.1: a host read wrongly out of a path is then a name that
resolves, not a lookup that leaves the machine. Each origin records the Host
header and the credentials of every request it is sent."""
import json
import os
import subprocess
import textwrap
from urllib.parse import urlsplit

import pytest

CHILD = textwrap.dedent(r"""
    import base64, json, os, sys, threading
    from urllib.parse import urlsplit
    sys.path.insert(0, os.getcwd())
    from corvane import IsingPoly
    from corvane.client import VeltronaClient
    from fakes.names import NameServer
    from fakes.proxy import Proxy
    from fakes.server import LoopbackServer, QuietHandler

    TOKEN = "s3cret-t0ken"
    names = NameServer(0)


    class Origin:
        # Records what each request carried; answers 500, or once a redirect.
        def __init__(self):
            self.seen = []
            self.location = None
            origin = self

            class Handler(QuietHandler):
                def answer(self):
                    self.read_body()
                    origin.seen.append({"path": self.path, "host": self.headers.get("Host"),
                                        "authorization": self.headers.get("Authorization")})
                    if origin.location is not None:
                        location, origin.location = origin.location, None
                        self.send_response(307)
                        self.send_header("Location", location)
                    else:
                        self.send_response(500)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

                do_GET = do_POST = answer

            self.server = LoopbackServer(Handler)
            self.port = self.server.server.server_address[1]


    origins = {name: Origin() for name in ("A", "B", "C")}
    proxies = {name: Proxy() for name in ("PA", "PB")}
    ports = {name: o.port for name, o in origins.items()}
    ports.update({name: int(p.url.rsplit(":", 1)[1]) for name, p in proxies.items()})


    def solve(url, proxy="", location=None, after=False):
        # Which origins and proxies were sent something, and how it ended;
        # `after`: the URL and proxy are set after construction.
        for o in origins.values():
            o.seen.clear()
            o.location = location
        for p in proxies.values():
            p.heads.clear()
        try:
            if after:
                c = VeltronaClient(token=TOKEN)
                c.url = url
                if proxy:
                    c.proxy = proxy
            else:
                c = VeltronaClient(token=TOKEN, url=url, proxy=proxy)
            c.request_timeout = 5
            c.solve(IsingPoly(((0,), 1.0), ((0, 1), -1.0)))
            ending = "solved"
        except ValueError as e:
            ending = "ValueError: " + str(e)
        except RuntimeError as e:
            ending = "RuntimeError: " + str(e)
        # A redirect set for the first origin asked is not left for the next case.
        for o in origins.values():
            o.location = None
        return {"ending": ending,
                "origins": {n: o.seen[:] for n, o in origins.items() if o.seen},
                "proxies": {n: p.heads[:] for n, p in proxies.items() if p.heads}}


    def fill(text):
        for name, port in ports.items():
            text = text.replace("{" + name + "}", str(port))
        return text


    mode = sys.argv[1]
    if mode == "table":
        out = []
        for case in json.loads(sys.argv[2]):
            out.append(solve(fill(case["url"]), fill(case.get("proxy", "")),
                             fill(case["location"]) if case.get("location") else None, case.get("after", False)))
        print(json.dumps({"ports": ports, "results": out}), flush=True)
    elif mode == "secrets":
        from hypothesis import HealthCheck, given, settings, strategies as st

        # A URL whose user part holds the only "SECRET"s, after any start a
        # user may type, with a query or fragment that holds URLs of their
        # own ("@" and "://" included) and anything after it.
        url = st.tuples(
            st.sampled_from(["http://", "https://", "", "//", "HTTP://", "ftp://", " http://", "http:"]),
            st.sampled_from(["USERSECRET@", "USERSECRET:PASSSECRET@", ":PASSSECRET@", "USERSECRET:@",
                             "USERSECRET@x:PASSSECRET@", "USER:PASS:SECRET@", "USERSECRET@@"]),
            st.sampled_from(["127.0.0.1", "svc.test", "", "[::1]"]),
            st.sampled_from(["", ":{A}", ":{B}", ":99999", ":x"]),
            st.sampled_from(["", "/", "/x", "/@me", "/a:b", "/a@b"]),
            st.lists(st.sampled_from(["?u=http://a@b", "#http://me@evil", "?to=https://x:y@z/", "?", "#", "@",
                                      "://", "u:p@", "/", "@127.0.0.1:{B}", "%40", "\0"]), max_size=5))
        where = st.sampled_from(["url", "set url", "proxy", "set proxy", "location"])

        @settings(max_examples=int(sys.argv[2]), deadline=None, database=None,
                  suppress_health_check=list(HealthCheck))
        @given(url, where)
        def no_text_shows_a_user_part(parts, where):
            text = fill("".join(parts[:-1]) + "".join(parts[-1]))
            service = fill("http://127.0.0.1:{A}")
            if where.endswith("url"):
                got = solve(text, after=where == "set url")
            elif where.endswith("proxy"):
                got = solve(service, text, after=where == "set proxy")
            else:
                got = solve(service, location=text)
            assert "SECRET" not in got["ending"], (where, text, got)

        no_text_shows_a_user_part()
        print(json.dumps({"done": True}), flush=True)
    else:
        from hypothesis import HealthCheck, given, settings, strategies as st

        TOKENS = ["/", "@", ":", "?", "#", "u", "p", "u:p@", "me", "127.0.0.1", ".test", "{A}", "{B}",
                  ":{A}", ":{B}", "/x", "@127.0.0.1", "@127.0.0.1:{B}", "%40", "http:"]

        # A URL of the usual shape with anything after its authority, or
        # any text at all made of the tokens that steer the reading.
        shaped = st.tuples(st.sampled_from(["http://", ""]), st.sampled_from(["", "u:p@", "127.0.0.1:{A}@"]),
                           st.sampled_from(["127.0.0.1", "svc.test"]), st.sampled_from(["", ":{A}", ":{B}"]),
                           st.sampled_from(["/", "/x", "/@me", "?"]),
                           st.lists(st.sampled_from(["@127.0.0.1:{B}", "@127.0.0.1", "@me", "/x", ":{B}", "u:p@",
                                                     "team"]), max_size=4))
        loose = st.tuples(st.sampled_from(["http://", "", "http:"]), st.lists(st.sampled_from(TOKENS), min_size=1,
                                                                               max_size=8))

        @settings(max_examples=int(sys.argv[2]), deadline=None, database=None,
                  suppress_health_check=list(HealthCheck))
        @given(st.one_of(shaped, loose))
        def sent_where_urlsplit_reads(parts):
            url = fill("".join(p if isinstance(p, str) else "".join(p) for p in parts))
            got = solve(url)
            if got["ending"].startswith("ValueError"):
                assert not got["origins"], (url, got)
                return
            # Scheme-less texts are read as if "http://" stood before them.
            split = urlsplit(url if url.startswith("http://") else "http://" + url)
            try:
                port = split.port or 80
                host = split.hostname
            except ValueError:
                assert not got["origins"], (url, got)
                return
            # The request reaches the origin of that port (every name
            # resolves to 127.0.0.1 here), or fails naming that host and port
            # (none listens there, or the name is none a resolver takes).
            if got["origins"]:
                assert set(got["origins"]) == {n for n, p in ports.items() if p == port and n in origins}, (url, got)
            else:
                assert got["ending"].startswith(f"RuntimeError: Connection failed: http://{host}:{port}/"), (url, got)
            for seen in got["origins"].values():
                for request in seen:
                    assert request["host"] == f"{host}:{port}", (url, request)

        sent_where_urlsplit_reads()
        print(json.dumps({"done": True}), flush=True)
    os._exit(0)
    """)


def run_child(tmp_path, *args):
    from fakes.names import RESOLV_CONF, loopback_namespace_command, python_command
    resolv = tmp_path / "resolv.conf"
    resolv.write_text(RESOLV_CONF)
    command = loopback_namespace_command(resolv, *python_command(CHILD, *args))
    done = subprocess.run(command, capture_output=True, text=True, timeout=250, cwd=os.path.dirname(__file__))
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


BEARER = "Bearer s3cret-t0ken"

# (what is set, the text, where the requests go: an origin, or "invalid"
# for an invalid URL that sends nothing). {A}, {B}, {C} are the ports of
# three origins, {PA} and {PB} those of two proxies.
CASES = [
    # url
    ({"url": "http://127.0.0.1:{A}/team@127.0.0.1:{B}"}, "invalid"),
    ({"url": "http://svc.test:{A}/a@127.0.0.9:{B}"}, "invalid"),
    ({"url": "http://127.0.0.1:{A}/users/@me"}, "A"),
    ({"url": "http://127.0.0.1:{A}/a@other.test"}, "A"),
    ({"url": "http://svc.test:{A}/a@127.0.0.1"}, "A"),
    ({"url": "http://127.0.0.1:{A}/a@127.0.0.9:{B}"}, "invalid"),
    ({"url": "http://user:pw@127.0.0.1:{A}/a@b"}, "A"),
    ({"url": "127.0.0.1:{A}/v1/team@org"}, "A"),
    ({"url": "http:pw@127.0.0.1:{B}"}, "invalid"),
    # proxy: the service is A, reached through PA or through nothing
    ({"url": "http://127.0.0.1:{A}", "proxy": "http://127.0.0.1:{PA}/x@127.0.0.1:{PB}"}, "invalid"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "http://pu:pp@127.0.0.1:{PA}/x@127.0.0.1"}, "A via PA"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "http://127.0.0.1:{PA}/@me"}, "A via PA"),
    # Location: A redirects once
    ({"url": "http://127.0.0.1:{A}", "location": "http://127.0.0.1:{C}/x@127.0.0.1:{B}"}, "A then C"),
    ({"url": "http://127.0.0.1:{A}", "location": "//127.0.0.1:{C}/a@127.0.0.1:{B}"}, "A then C"),
    ({"url": "http://127.0.0.1:{A}", "location": "/a@127.0.0.1:{B}"}, "A then A"),
    ({"url": "http://127.0.0.1:{A}", "location": "http://127.0.0.1:{C}/users/@me"}, "A then C"),
]


@pytest.mark.timeout(300)
def test_requests_go_to_the_host_and_port_of_the_authority(tmp_path):
    out = run_child(tmp_path, "table", json.dumps([setting for setting, _ in CASES]))
    ports = out["ports"]
    for (setting, where), got in zip(CASES, out["results"]):
        if where == "invalid":
            assert got["ending"].startswith("ValueError: Invalid URL: "), (setting, got)
            assert not got["origins"] and not got["proxies"], (setting, got)
            continue
        assert got["ending"].startswith("RuntimeError"), (setting, got)
        origin = where.split()[0]
        first = got["origins"].get(origin)
        assert first, (setting, got)
        # Every request of the solve went to the origins named, and the token
        # only to the service's own.
        named = {w for w in where.split() if w in ("A", "B", "C")}
        assert set(got["origins"]) == named, (setting, got)
        url = setting["url"]
        for name, port in ports.items():
            url = url.replace("{" + name + "}", str(port))
        host = urlsplit(url if "://" in url else "http://" + url).hostname
        assert all(r["host"] == f"{host}:{ports[origin]}" for r in first), (setting, got)
        assert all(r["authorization"] == BEARER for r in got["origins"]["A"]), (setting, got)
        if "via" in where:
            assert set(got["proxies"]) == {"PA"}, (setting, got)
        else:
            assert not got["proxies"], (setting, got)
        if "then" in where:
            redirected = got["origins"][where.split()[-1]][-1]
            assert redirected["path"].split("@")[0] in setting["location"], (setting, got)
            assert "@" in redirected["path"], (setting, got)


# (what is set, the error text). The user part of the authority is hidden
# and all else stands as written, a URL in the query or fragment included;
# a text without "scheme://" has its authority where "http://" before it
# would put it. {A}, {B} are the ports of two origins, {PA} and {PB} those
# of two proxies; the service's origin is A, and a Location is A's redirect.
SHOWN = [
    ({"url": "tokSECRET1@127.0.0.1:{A}/r?u=http://a@b"},
     "ValueError: Invalid URL: ***@127.0.0.1:{A}/r?u=http://a@b (a user name needs a password)"),
    ({"url": "http://tokSECRET@127.0.0.1:{A}/x#http://a:b@c"},
     "ValueError: Invalid URL: http://***@127.0.0.1:{A}/x#http://a:b@c (a user name needs a password)"),
    ({"url": "u:pwSECRET@127.0.0.1:{A}?to=//me@evil"},
     "ValueError: Invalid URL: ***:***@127.0.0.1:{A}?to=//me@evil (a user name and password need http:// or "
     "https:// before them)"),
    ({"url": "http://127.0.0.1:{A}/team@127.0.0.1:{B}"},
     "ValueError: Invalid URL: http://127.0.0.1:{A}/team@127.0.0.1:{B}"),
    ({"url": "HTTP://u:pwSECRET@127.0.0.1:{A}"}, "ValueError: Invalid URL: HTTP://***:***@127.0.0.1:{A}"),
    ({"url": "http://127.0.0.1:{A}/a\0b"}, "ValueError: Invalid URL: http://127.0.0.1:{A}/a\\0b"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "user:pwSECRET4@127.0.0.1:{PA}/?to=http://me@evil"},
     "ValueError: Invalid URL: ***:***@127.0.0.1:{PA}/?to=http://me@evil (a user name and password need "
     "http:// or https:// before them)"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "tokSECRET@127.0.0.1:{PA}#http://a@b"},
     "ValueError: Invalid URL: ***@127.0.0.1:{PA}#http://a@b (a user name needs a password)"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "http://127.0.0.1:{PA}/x@127.0.0.1:{PB}"},
     "ValueError: Invalid URL: http://127.0.0.1:{PA}/x@127.0.0.1:{PB}"),
    ({"url": "http://127.0.0.1:{A}", "proxy": "http://127.0.0.1\0:{PA}"},
     "ValueError: Invalid URL: http://127.0.0.1\\0:{PA}"),
    ({"url": "http://127.0.0.1:{A}", "location": "//tokSECRET@127.0.0.1:{B}/a?u=http://b@c"},
     "RuntimeError: Invalid URL: //***@127.0.0.1:{B}/a?u=http://b@c (a user name needs a password)"),
    ({"url": "http://127.0.0.1:{A}", "location": "HTTP://tokSECRET@127.0.0.1:{B}/x#http://me@evil"},
     "RuntimeError: Invalid URL: HTTP://***@127.0.0.1:{B}/x#http://me@evil (a user name needs a password)"),
]


@pytest.mark.timeout(300)
def test_error_texts_hide_the_user_part_of_the_authority_alone(tmp_path):
    # Each text given at construction and, but for a Location, set after it.
    cases = [(dict(setting, after=after), shown) for setting, shown in SHOWN
             for after in ((False,) if "location" in setting else (False, True))]
    out = run_child(tmp_path, "table", json.dumps([setting for setting, _ in cases]))
    for (setting, shown), got in zip(cases, out["results"]):
        for name, port in out["ports"].items():
            shown = shown.replace("{" + name + "}", str(port))
        assert got["ending"] == shown, setting
        assert not got["origins"].get("B") and not got["proxies"], (setting, got)


@pytest.mark.timeout(300)
def test_no_error_text_shows_a_user_part(tmp_path):
    examples = 1000 if os.environ.get("CORVANE_HYPOTHESIS_PROFILE") == "long" else 300
    assert run_child(tmp_path, "secrets", str(examples)) == {"done": True}


@pytest.mark.timeout(300)
def test_any_url_accepted_is_sent_where_urlsplit_reads_it(tmp_path):
    examples = 1000 if os.environ.get("CORVANE_HYPOTHESIS_PROFILE") == "long" else 300
    assert run_child(tmp_path, "random", str(examples)) == {"done": True}
