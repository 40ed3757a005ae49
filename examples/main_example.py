"""Graph colouring as a polynomial over binary variables.

x[v][c] = 1 means vertex v gets colour c. The objective is zero exactly for
proper colourings: every vertex takes one colour (a squared penalty) and no
edge joins two vertices of the same colour.
"""
import itertools

import corvane

EDGES = [(0, 1), (1, 2), (2, 0), (2, 3)]
VERTICES = 4
COLOURS = 3

x = corvane.gen_symbols(corvane.BinaryPoly, VERTICES, COLOURS)

one_colour_each = corvane.sum_poly(
    VERTICES, lambda v: (corvane.sum_poly(COLOURS, lambda c: x[v][c]) - 1) ** 2)
no_clash = corvane.sum_poly([x[u][c] * x[v][c] for u, v in EDGES for c in range(COLOURS)])
objective = one_colour_each + no_clash

print(f"corvane {corvane.__version__}")
print(f"objective: {objective.count()} terms over {VERTICES * COLOURS} variables, degree {objective.degree()}")
print(f"  = {objective}")

# A proper colouring costs 0; giving vertex 3 the colour of vertex 2 costs 1.
proper = {0: 0, 1: 1, 2: 2, 3: 0}
clash = {**proper, 3: 2}
for name, colouring in (("proper", proper), ("clash", clash)):
    solution = {v * COLOURS + c: int(colouring[v] == c) for v in range(VERTICES) for c in range(COLOURS)}
    print(f"{name} colouring {colouring}: energy {objective.decode(solution)}")

# Brute force over all 2^12 assignments: the minimum is 0, reached by the
# 3! * 2 = 12 proper colourings of this graph.
n = VERTICES * COLOURS
energies = [objective.decode(dict(enumerate(bits))) for bits in itertools.product((0, 1), repeat=n)]
best = min(energies)
print(f"minimum by brute force: {best}, reached by {energies.count(best)} assignments")
