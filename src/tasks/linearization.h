// The linear state-space model of a FlowSheet at its current point, as a text report.
#ifndef TASKS_LINEARIZATION_H
#define TASKS_LINEARIZATION_H

#include <ostream>

namespace KUTA {

class DAEStateSpace;

// Writes the matrices of x' = A x + B u, z = C x + D u at the current point of ss (states x,
// algebraic variables z, inputs u): "Linearized system:", then "A:" to "D:" each followed by
// the matrix, one line per row in fixed notation with the stream's precision, and an empty
// line. They come from E = [dF/dx' | dF/dz] and F = -[dF/dx | dF/du] as E^-1 F. When E cannot
// be inverted (a high-index problem) only "System could not be linearized (possibly a
// high-index problem)." is written. An error while a Jacobian is evaluated leaves as thrown.
void writeLinearization(DAEStateSpace* ss, std::ostream& out);

}  // namespace KUTA

#endif
