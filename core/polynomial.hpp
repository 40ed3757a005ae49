// Everything about polynomials in one include.
#pragma once

#include "core/poly.hpp"
#include "core/poly_convert.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_logic.hpp"
#include "core/poly_ops.hpp"
#include "core/poly_text.hpp"
