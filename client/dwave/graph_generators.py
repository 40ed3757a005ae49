"""The one place that names D-Wave's graph generators: dwave.graphs in
current releases, dwave_networkx in older ones."""

try:
    from dwave.graphs import chimera_graph, pegasus_graph  # noqa: F401
except ImportError:  # pragma: no cover - older Ocean releases
    from dwave_networkx import chimera_graph, pegasus_graph  # noqa: F401
