"""Graph colouring as a quadratic model over binary variables, solved by a
local command.

x[v, c] = 1 means vertex v gets colour c. The objective counts edges whose
two ends share a colour; a one-hot constraint per vertex says that it takes
exactly one colour. The model folds the constraints' penalties into one
quadratic polynomial, whose minimum is 0 exactly at the proper colourings.
A Solver sends it to examples/sa_solver.py (simulated annealing) through
the external-process client and reads the answer back in x's variables;
brute force checks it.
"""
import itertools
import os
import sys

import corvane
from corvane.client import ExternalProcessClient
from corvane.constraint import one_hot

EDGES = [(0, 1), (1, 2), (2, 0), (2, 3)]
VERTICES = 4
COLOURS = 3

x = corvane.gen_symbols(corvane.BinaryPoly, VERTICES, COLOURS)
clashes = corvane.sum_poly([x[u, c] * x[v, c] for u, v in EDGES for c in range(COLOURS)])
constraints = [one_hot(x[v].sum(), label=f"vertex {v}") for v in range(VERTICES)]

weighted = 5 * constraints[0]
for constraint in constraints[1:]:
    weighted = weighted + 5 * constraint
model = corvane.BinaryQuadraticModel(clashes, weighted)
qubo = model.logical_model_poly

print(f"corvane {corvane.__version__}")
print(f"objective: {clashes}")
for constraint in constraints:
    print(f"constraint {constraint}")
print(f"model: {model.num_input_vars} variables, {qubo.count()} terms in the quadratic form, degree {qubo.degree()}")

# A proper colouring costs 0; giving vertex 3 the colour of vertex 2 costs 1.
proper = {0: 0, 1: 1, 2: 2, 3: 0}
for name, colouring in (("proper", proper), ("clash", {**proper, 3: 2})):
    solution = {v * COLOURS + c: int(colouring[v] == c) for v in range(VERTICES) for c in range(COLOURS)}
    print(f"{name} colouring {colouring}: energy {qubo.decode(solution)}, "
          f"constraints satisfied: {all(c.is_satisfied(solution) for c in constraints)}")

# Brute force over all 2^12 assignments: the minimum is 0, reached by the
# 3! * 2 = 12 proper colourings of this graph.
n = model.num_logical_vars
energies = [qubo.decode(dict(enumerate(bits))) for bits in itertools.product((0, 1), repeat=n)]
best = min(energies)
print(f"minimum by brute force: {best}, reached by {energies.count(best)} assignments")

# Solve through a local command: simulated annealing in examples/sa_solver.py.
solver_command = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sa_solver.py")
client = ExternalProcessClient(f'"{sys.executable}" "{solver_command}"')
client.parameters.timeout = 10000
solver = corvane.Solver(client)
result = solver.solve(model)
if len(result) == 0:
    sys.exit("the solver command found no proper colouring")
answer = result[0]
colouring = {v: next(c for c in range(COLOURS) if answer.values[v * COLOURS + c] == 1) for v in range(VERTICES)}
print(f"solver answer: colouring {colouring}, energy {answer.energy}, feasible {answer.is_feasible}, "
      f"{solver.execution_time} ms")
proper_answer = all(colouring[u] != colouring[v] for u, v in EDGES)
if not (answer.is_feasible and answer.energy == best and proper_answer):
    sys.exit(f"the answer does not match the brute-force minimum {best}")
print("the answer is a proper colouring and matches the brute-force minimum")
