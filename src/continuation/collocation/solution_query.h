// The solution query: a measure of the point just computed, by three-letter code, for the
// user's parameter-output function.
#ifndef CONTINUATION_COLLOCATION_SOLUTION_QUERY_H
#define CONTINUATION_COLLOCATION_SOLUTION_QUERY_H

// The value that code asks for, of component *c (1-based) of values: u (NDIM values) in
// algebraic runs (IPS -1, 0, 1, 5), a collocation array of NTST+1 rows in boundary-value
// runs, as the query context holds them. A code is "NRM", "INT", "MAX", "MIN", "BV0", "BV1",
// "STP", "FLD", "HBF", "BIF" or "SPB", all capitals or all small letters. Any other code, a
// component outside 1..NDIM or a query without a stored context gives 0.
double solution_query(const char* code, int* c, double* values);

#endif
