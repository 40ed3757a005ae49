"""The third generation of the Digital Annealer service on the loopback fake
of fakes.fujitsu: its job post, job list and job result routes, and its
answer form (solutions with penalty energies, progress, timing)."""
from fakes.fujitsu import HEALTH, JOB_ID, DigitalAnnealerFake, Reply, json_reply, request_limit  # noqa: F401

POST = ("POST", "/v3/async/qubo/solve")
JOBS = ("GET", "/v3/async/jobs")


def result_route(job_id=JOB_ID):
    """The DELETE that polls and collects a job's result (the id as sent)."""
    return ("DELETE", "/v3/async/jobs/result/" + job_id)


def solution(configuration, energy=0.0, frequency=1, penalty_energy=None):
    s = {"energy": energy, "frequency": frequency, "configuration": configuration}
    if penalty_energy is not None:
        s["penalty_energy"] = penalty_energy
    return s


def answer(solutions=(), status="Deleted", timing=None, progress=None, result_status=True):
    qubo = {"result_status": result_status, "solutions": list(solutions),
            "timing": timing if timing is not None else {"solve_time": "120", "total_elapsed_time": 456}}
    if progress is not None:
        qubo["progress"] = progress
    return {"qubo_solution": qubo, "status": status}


def running():
    return json_reply({"status": "Running"})


def job_list(*jobs):
    """(job id, state, start time) triples."""
    return json_reply({"job_status_list": [{"job_id": i, "job_status": s, "start_time": t} for i, s, t in jobs]})


class DA3Fake(DigitalAnnealerFake):
    """Accepts a job as JOB_ID, reports it running once, then hands over a
    result of one solution without values."""

    def __post_init__(self):
        super().__post_init__()
        self.on(*POST, json_reply({"job_id": JOB_ID}))
        self.on(*JOBS, job_list())
        self.on(*result_route(), running(),
                json_reply(answer([solution({}, energy=-1.0, frequency=3)])))

    def posted(self):
        """The bodies of the job posts, as text."""
        return [r.body.decode() for r in self.requests_to(*POST)]
