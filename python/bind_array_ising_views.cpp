// IsingPolyArrayView1 to IsingPolyArrayView3.
#include "python/bind_array_members.hpp"

CORVANE_ARRAY_VIEWS_INSTANCE(libkavit::IsingPoly)
