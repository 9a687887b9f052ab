// The projected Newton try of the steady solver on the signs KINSOL keeps; its algorithm and
// sources are at the head of projected_newton.cpp.
#ifndef PLUGINS_SUNDIALS_PROJECTED_NEWTON_H
#define PLUGINS_SUNDIALS_PROJECTED_NEWTON_H

#include "plugins/sundials/kinsol_solver.h"

namespace sundials_plugin {

// Projected Newton from the engine's current point on the signs kept (s.constraints), within
// MaxIterations Jacobians (and what is left of a budget the try is held to); true when it
// reached a point measureNearness finds solved, with status and message set as for a stop of
// KINSOL there; false, the engine's point then unspecified, otherwise.
bool projectedNewton(Solver& s, int* status, char* message);

}  // namespace sundials_plugin

#endif
