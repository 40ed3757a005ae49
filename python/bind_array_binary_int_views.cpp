// BinaryIntPolyArrayView1 to BinaryIntPolyArrayView3.
#include "python/bind_array_members.hpp"

CORVANE_ARRAY_VIEWS_INSTANCE(libkavit::BinaryIntPoly)
