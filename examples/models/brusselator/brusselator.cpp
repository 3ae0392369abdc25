// brusselator.cpp - the Brusselator line (brusselator.h) as a plug-in of BRUSSELATOR_N grid
// points, 2 BRUSSELATOR_N states: brusselator10.so, brusselator100.so, ... (CMakeLists.txt).
#include "brusselator.h"

#ifndef BRUSSELATOR_N
#error "define BRUSSELATOR_N, the number of grid points"
#endif

TORV_MODEL(brusselator::Brusselator<BRUSSELATOR_N>, brusselator::kDeclaration<BRUSSELATOR_N>)
