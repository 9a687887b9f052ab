// The failure texts of the steady solver: what a failed solve names (the equation, block or
// variable it stopped at, and what was tried); see failure_texts.cpp.
#ifndef PLUGINS_SUNDIALS_FAILURE_TEXTS_H
#define PLUGINS_SUNDIALS_FAILURE_TEXTS_H

#include <string>
#include <vector>

#include "plugins/sundials/block_path.h"

namespace sundials_plugin {

// The text of a failure KINSOL ends with at a point it could not evaluate or where the
// Jacobian is singular, or with its own text.
std::string failureText(const Solver& s, int flag);

// Whether the block's Jacobian values last had (Block::values) are singular, by LU with partial
// pivoting of them dense; false where they were not had or the block is too large to test.
bool blockValuesSingular(const Block& b);

// The text of a block the block by block solve could not solve: a block whose Jacobian is
// singular at its start and whose solve failed in KINSOL's linear solver is said to be singular,
// its equations leaving its unknowns free.
std::string blockFailureText(const Block& b, int index, int count);

// The blocks solved again from the first that holds no longer at reached; the block that holds
// on neither branch of its conditions, else the last that held no longer; empty when every block
// holds.
std::string inconsistentBlockText(Solver& s, const std::vector<double>& reached);

// Where the Jacobian is singular at the engine's current point, the first block whose own
// Jacobian is: "; singular there is the block of ..."; empty otherwise.
std::string singularBlockText(Solver& s, bool wholeSingular = true);

// "; furthest above its limits there is equation E's residual, r, in the block of ...".
std::string furthestBlockText(Solver& s);

// Where every block was solved and the whole system failed from point with failure: the
// failure, after where the blocks were solved, and the block it stopped in.
std::string afterBlocksText(Solver& s, const std::vector<double>& point, const std::string& failure, bool singular);

// "; the start lies outside the bounds the model declares: ..."; empty within them.
std::string startOutsideText(const Solver& s, const std::vector<double>& start);

// The first failure of a try over the whole system that spent its budget and handed over.
std::string handedOverText(const Solver& s);

}  // namespace sundials_plugin

#endif
