"""The parameter classes of the Digital Annealer clients of the first two
generations: their properties, conversions and errors, their docstrings, and
the JSON object each sends (read from the request a loopback service of our
own receives)."""
import json
import math

import pytest

import corvane.client as client
from corvane import BinaryPoly

from fakes.fujitsu import SOLVE, JOB_POST, DigitalAnnealerFake

# client class -> its parameter properties, in order (int/real per class)
PROPERTIES = {
    "FujitsuDAPTSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                                "offset_increase_rate"],
    "FujitsuDA2PTSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                                 "offset_increase_rate", "maximum_replica_temperature"],
    "FujitsuDASolverExpertClient": ["solution_mode", "number_iterations", "guidance_config", "expert_mode",
                                    "noise_model", "number_runs", "offset_increase_rate", "temperature_decay",
                                    "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDA2SolverExpertClient": ["solution_mode", "number_iterations", "guidance_config", "expert_mode",
                                     "number_runs", "offset_increase_rate", "temperature_decay",
                                     "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDAMixedModeSolverClient": ["solution_mode", "number_iterations", "guidance_config", "noise_model",
                                       "number_runs", "offset_increase_rate", "temperature_decay",
                                       "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDA2MixedModeSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs",
                                        "offset_increase_rate", "temperature_decay", "temperature_interval",
                                        "temperature_start", "temperature_mode"],
    "FujitsuDASolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
    "FujitsuDA2SolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
}
CLIENTS = list(PROPERTIES)
FIRST = [n for n in CLIENTS if "DA2" not in n]
SECOND = [n for n in CLIENTS if "DA2" in n]
REAL = {"maximum_replica_temperature", "temperature_decay", "temperature_start"}


def parameters_of(name):
    return getattr(client, name)().parameters


@pytest.fixture(scope="module")
def service():
    fake = DigitalAnnealerFake().start()
    yield fake
    fake.stop()


def sent_parameters(service, c):
    """The raw text of the parameter object of the request `c` sends."""
    service.requests.clear()
    c.url = service.url
    c.solve(BinaryPoly(((0,), 1.0)))
    request = next(r for r in service.requests if (r.method, r.path) in (SOLVE, JOB_POST))
    body = request.body.decode()
    marker = '"binary_polynomial":{"terms":[{"coefficient":1.0,"polynomials":[0]}]},'
    assert body.startswith("{" + marker) and body.endswith("}")
    key, _, text = body[len(marker) + 1:-1].partition(":")
    return json.loads(key), text


# ---- the classes --------------------------------------------------------------------


@pytest.mark.parametrize("name", CLIENTS)
def test_properties_their_order_and_initial_values(name):
    cls = getattr(client, name + "Parameters")
    assert [k for k in vars(cls) if isinstance(vars(cls)[k], property)] == PROPERTIES[name]
    p = parameters_of(name)
    assert isinstance(p, cls)
    for prop in PROPERTIES[name]:
        assert getattr(p, prop) == (True if prop == "expert_mode" else None)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(AttributeError):
        p.number_iteration = 5  # misspelt: no instance dictionary
    with pytest.raises(AttributeError):
        del p.number_iterations
    if "expert_mode" in PROPERTIES[name]:
        with pytest.raises(AttributeError):
            p.expert_mode = False
    else:
        with pytest.raises(AttributeError):
            p.expert_mode


@pytest.mark.parametrize("name", CLIENTS)
def test_docstrings(name):
    cls = getattr(client, name + "Parameters")
    assert cls.__doc__ == f"A class that handles the parameters of :obj:`~corvane.client.{name}`."
    for prop in PROPERTIES[name]:
        doc = getattr(cls, prop).__doc__
        assert doc and doc != "no docstring" and ":type:" in doc
    runs = "number_replicas" if "PT" in name else "number_runs"
    assert f":obj:`~corvane.client.{name}Parameters.{runs}`" in cls.solution_mode.__doc__
    assert '\\"COMPLETE\\"' in cls.solution_mode.__doc__
    assert f"client = {name}()" in cls.guidance_config.__doc__


def test_docstrings_of_the_expert_schedule():
    expert = client.FujitsuDA2SolverExpertClientParameters
    only = ("Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set "
            "to :obj:`True`.")
    assert expert.temperature_decay.__doc__ == ("Annealing temperature decay rate.\n" + only +
                                                "\n\n:type: :obj:`float`\n")
    assert client.FujitsuDAMixedModeSolverClientParameters.temperature_interval.__doc__ == (
        "Interval of temperature change during annealing.\nAn integer greater than or equal to 1 should be "
        "specified. If not specified, it is set to 100 as the default.\n\n:type: :obj:`int`\n")
    assert '\\"GIBBS\\"' in client.FujitsuDASolverExpertClientParameters.noise_model.__doc__


# ---- conversions --------------------------------------------------------------------


def test_enumeration_texts_ignore_case_only():
    p = parameters_of("FujitsuDASolverExpertClient")
    for text in ("quick", "Quick", b"quick"):
        p.solution_mode = "COMPLETE"
        p.solution_mode = text
        assert p.solution_mode == "QUICK"
    with pytest.raises(IndexError, match="^bimap<>: invalid key$"):
        p.solution_mode = "QUICK "
    assert p.solution_mode == "QUICK"
    p.temperature_mode = "inverse_root"
    assert p.temperature_mode == "INVERSE_ROOT"
    with pytest.raises(IndexError):
        p.temperature_mode = "inverse-root"
    p.noise_model = "gibbs"
    assert p.noise_model == "GIBBS"
    with pytest.raises(TypeError):
        p.noise_model = None
    assert p.noise_model == "GIBBS"


@pytest.mark.parametrize("value, expected", [(True, 1), (2147483647, 2147483647), (-5, -5), (0, 0)])
def test_integers_taken(value, expected):
    p = parameters_of("FujitsuDASolverClient")
    p.number_iterations = value
    assert p.number_iterations == expected and type(p.number_iterations) is int


@pytest.mark.parametrize("value", [5.0, 2 ** 31, -2 ** 31 - 1, "5", None])
def test_integers_refused(value):
    p = parameters_of("FujitsuDASolverClient")
    p.number_iterations = 7
    with pytest.raises(TypeError):
        p.number_iterations = value
    assert p.number_iterations == 7


@pytest.mark.parametrize("value, expected", [(0.1, 0.10000000149011612), (3, 3.0), (1e40, math.inf),
                                             (-1e40, -math.inf)])
def test_reals_rounded_to_single_precision(value, expected):
    p = parameters_of("FujitsuDA2PTSolverClient")
    p.maximum_replica_temperature = value
    assert p.maximum_replica_temperature == expected


def test_reals_refused_and_offset_types_by_generation():
    p = parameters_of("FujitsuDA2MixedModeSolverClient")
    with pytest.raises(TypeError):
        p.temperature_start = "0.1"
    p.offset_increase_rate = 2.5
    assert p.offset_increase_rate == 2.5
    for name in ("FujitsuDAPTSolverClient", "FujitsuDASolverExpertClient", "FujitsuDAMixedModeSolverClient"):
        first = parameters_of(name)
        with pytest.raises(TypeError):
            first.offset_increase_rate = 2.5
        first.offset_increase_rate = 3
        assert first.offset_increase_rate == 3


def test_guidance_config_is_copied_both_ways():
    p = parameters_of("FujitsuDA2SolverClient")
    p.guidance_config = {"a": True, "b": 0, "c": None}
    assert p.guidance_config == {"a": True, "b": False, "c": False}
    for bad in ({"a": "yes"}, {1: True}, [("a", True)], None):
        with pytest.raises(TypeError):
            p.guidance_config = bad
        assert p.guidance_config == {"a": True, "b": False, "c": False}
    read = p.guidance_config
    read["d"] = True
    assert "d" not in p.guidance_config
    p.guidance_config = {"2": True}
    assert p.guidance_config == {"2": True}
    p.guidance_config = {}
    assert p.guidance_config == {}


def test_parameters_belong_to_their_client():
    c = client.FujitsuDAPTSolverClient()
    p = c.parameters
    p.number_replicas = 40
    assert c.parameters.number_replicas == 40
    del c
    p.number_replicas = 41  # the view keeps its client alive
    assert p.number_replicas == 41


# ---- the JSON object sent -------------------------------------------------------------


@pytest.mark.parametrize("name, key, text", [
    ("FujitsuDAPTSolverClient", "fujitsuDAPT", "{}"),
    ("FujitsuDA2PTSolverClient", "fujitsuDA2PT", "{}"),
    ("FujitsuDASolverExpertClient", "fujitsuDA", '{"expert_mode":true}'),
    ("FujitsuDA2SolverExpertClient", "fujitsuDA2", '{"expert_mode":true}'),
    ("FujitsuDAMixedModeSolverClient", "fujitsuDAMixedMode", "{}"),
    ("FujitsuDA2MixedModeSolverClient", "fujitsuDA2MixedMode", "{}"),
    ("FujitsuDASolverClient", "fujitsuDA", '{"expert_mode":false}'),
    ("FujitsuDA2SolverClient", "fujitsuDA2", '{"expert_mode":false}'),
])
def test_unset_parameters_send_only_the_expert_flag(service, name, key, text):
    assert sent_parameters(service, getattr(client, name)()) == (key, text)


def test_members_in_their_fixed_order_whatever_the_order_set(service):
    c = client.FujitsuDAMixedModeSolverClient()
    p = c.parameters
    p.temperature_start = 1.5
    p.temperature_mode = "inverse"
    p.temperature_interval = 100
    p.temperature_decay = 0.001
    p.offset_increase_rate = 100
    p.noise_model = "GIBBS"
    p.guidance_config = {"0": True}
    p.solution_mode = "QUICK"
    p.number_runs = 16
    p.number_iterations = -5
    p.number_iterations = 1000
    assert sent_parameters(service, c)[1] == (
        '{"number_iterations":1000,"number_runs":16,"solution_mode":"QUICK","guidance_config":{"0":true},'
        '"noise_model":"GIBBS","offset_increase_rate":100,"temperature_decay":0.001,"temperature_interval":100,'
        '"temperature_mode":"INVERSE","temperature_start":1.5}')
    c = client.FujitsuDA2PTSolverClient()
    c.parameters.guidance_config = {"0": True}
    c.parameters.offset_increase_rate = 250
    assert sent_parameters(service, c)[1] == '{"offset_increase_rate":250.0,"guidance_config":{"0":true}}'


@pytest.mark.parametrize("value, text", [(1e-7, "1e-7"), (0.1, "0.1"), (2000000000, "2000000000.0"),
                                         (123456.789, "123456.79"), (0.0, "0.0")])
def test_reals_are_sent_in_their_shortest_exact_form(service, value, text):
    # Small values never become zero and a float reads back as itself.
    c = client.FujitsuDA2SolverExpertClient()
    c.parameters.temperature_start = value
    sent = sent_parameters(service, c)[1]
    assert sent == '{"expert_mode":true,"temperature_start":%s}' % text
    import numpy as np
    assert np.float32(float(text)) == np.float32(value)


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan, 1e40])
def test_non_finite_reals_are_refused_before_anything_is_sent(service, value):
    c = client.FujitsuDA2PTSolverClient(url=service.url)
    c.parameters.maximum_replica_temperature = value
    service.requests.clear()
    with pytest.raises(ValueError, match="non-finite"):
        c.solve(BinaryPoly(((0,), 1.0)))
    assert service.requests == []


def test_guidance_names_are_escaped(service):
    c = client.FujitsuDASolverClient()
    c.parameters.guidance_config = {'a"b\\c': True}
    sent = sent_parameters(service, c)[1]
    assert json.loads(sent) == {"expert_mode": False, "guidance_config": {'a"b\\c': True}}
