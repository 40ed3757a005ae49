// IsingIntPolyArrayView1 to IsingIntPolyArrayView3.
#include "python/bind_array_members.hpp"

CORVANE_ARRAY_VIEWS_INSTANCE(libkavit::IsingIntPoly)
