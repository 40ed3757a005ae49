"""Writes the seed inputs of the fuzz targets that come from the test fakes'
answers, plus the hostile answers every reader must survive (deep nesting,
long texts). Run it again after a fake's answer format changes; crash inputs
found by fuzzing are added to tests/fuzz/corpus/<target>/ by hand and kept.

    python tests/fuzz/seeds.py
"""
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

from fakes import abs as abs_fake  # noqa: E402
from fakes import fujitsu, fujitsu_da3  # noqa: E402
from fakes import veltrona  # noqa: E402

CORPUS = HERE / "corpus"
DEEP = "[" * 200_000 + "]" * 200_000


def write(target, name, text):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    data = text if isinstance(text, bytes) else text.encode()
    (folder / name).write_bytes(data)


def dump(value):
    return json.dumps(value, separators=(",", ":"))


def main():
    write("da_answer", "qubo_response", dump(fujitsu.qubo_response(
        [fujitsu.solution({"0": True, "1": False, "2": True}, -3.0, 2)],
        parameters={"number_iterations": "1000"})))
    write("da_answer", "job_list", dump({"job_status_list": [
        {"job_id": "a1", "job_status": "Done", "start_time": "2020-01-01T00:00:00Z"}]}))
    write("da_answer", "error", dump({"error": {"code": 400, "title": "Bad", "message": "bad request"}}))
    write("da_answer", "request_limit", dump({"message": [{"message": "Exceed limit of number of request."}]}))
    write("da_answer", "status_with_nul", '{"status":"Done\\u0000x","qubo_solution":{"result_status":true}}')
    write("da_answer", "deep", DEEP)
    # Values the reader records rather than refuses, a timing text that is
    # not a number, texts that are not UTF-8.
    write("da_answer", "lenient", dump(fujitsu.qubo_response(
        [fujitsu.solution({"0": True, "2": 7, "3": None}), fujitsu.solution({"1": "1", "4": False})],
        timing={"solve_time": "abc", "cpu_time": " +12ms"}, parameters={"\udc00": "x"})).encode()
        .replace(b'"x"', b'"\xff\xc0\xaf"'))

    write("da3_answer", "answer", dump(fujitsu_da3.answer(
        [fujitsu_da3.solution({"0": True, "3": True}, 1.5, 1, penalty_energy=0.5)],
        progress=[{"energy": 2.0, "penalty_energy": 0.0, "time": 0.1}])))
    write("da3_answer", "deep", DEEP)
    write("da3_answer", "lenient", dump(fujitsu_da3.answer(
        [fujitsu_da3.solution({"1": True, "5": 1.0}), fujitsu_da3.solution({})],
        timing={"solve_time": "-", "total_elapsed_time": "99999999999"})))

    write("toshiba_answer", "full", dump({
        "id": "job-7", "runs": 4, "message": "reached", "value": 2, "result": [1, 0], "time": 0.0123,
        "wait": 0.5, "NAME": "demo", "dt": 0.1, "deeper": 3, "algo": 1, "steps": 40, "C": 0.12345,
        "others": [{"result": [0, 1], "value": 5}, {"result": [1, 1], "value": 3}],
        "stats": {"avg": 1.5, "stddev": 0.25, "histogram_width": 2, "hits": 9,
                  "histogram": [[-5, 3], [1.5, 2], [2], [4, 1, 0], [7, 1]]}}))
    write("toshiba_answer", "out_of_domain", dump({"result": [7, -1, "x", 0.5], "value": 0}))
    write("toshiba_answer", "short", dump({"result": [1], "value": 1, "id": "x", "NAME": "x",
                                           "others": [{"result": [], "value": 2}, {"result": [0], "value": 3}]})
          .encode().replace(b'"x"', b'"\xff\xc0\xaf"'))
    write("toshiba_answer", "deep", DEEP)

    write("engine_answer", "solved", dump(veltrona.solve({
        "n": 3, "objective": [((0, 1), 1.0), ((2,), -2.0)], "constraints": [],
        "outputs": {"num_outputs": 2}, "body": {}})))
    write("engine_answer", "out_of_domain", dump({"spins": [[7, -1, "x", 0.5]], "energies": [0]}))
    write("engine_answer", "deep", DEEP)

    write("hitachi_answer", "solved", dump({
        "job_id": "job-1", "status": 0,
        "result": {"energies": [-2.0], "spins": [[[0, 0, 1], [0, 1, -1], [1, 5, 1]]], "execution_time": 1500000}}))
    write("hitachi_answer", "many_empty", dump({"result": {"energies": [], "spins": [[]] * 300}}))
    write("hitachi_answer", "names_nothing", dump({"result": {"spins": [[], [[0, 600, 1]], [[0, 0, 0]]]}}))
    write("hitachi_answer", "deep", DEEP)

    write("abs_result", "result", abs_fake.result_text(-3.5, [0, 1, 1, 0, 1]))
    write("abs_result", "result_crlf", abs_fake.result_text(
        2, [1] * 40, one_hot=("---One-Hot(Row-by-Row)---",), newline="\r\n"))
    write("abs_result", "upload", abs_fake.upload_answer("/result/abc.txt"))

    write("url", "long_host", "http://" + "a" * 20_000)
    write("url", "long_proxy", "http://user:pass@" + "p" * 20_000 + ":8080")


if __name__ == "__main__":
    main()
