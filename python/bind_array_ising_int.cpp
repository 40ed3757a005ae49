// IsingIntPolyArray (spin variables, integer coefficients) and the registration of its family.
#include "python/bind_array_members.hpp"

CORVANE_ARRAY_CLASS_INSTANCE(libkavit::IsingIntPoly)
