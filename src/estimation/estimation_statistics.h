// Statistics of a least-squares parameter estimate, computed from the matrices that the
// estimation problem collects: the stacked measurements and predictions of the fitted variables
// (one row a compared sample, one column a fitted variable), the Hessian of the objective by the
// parameters, the derivatives of its gradient by the measurements and the sensitivities of the
// predictions. Each function works on its inputs alone, so that it can be checked against known
// values; matrix failures come back as std::string texts.
#ifndef KUTA_ESTIMATION_ESTIMATION_STATISTICS_H
#define KUTA_ESTIMATION_ESTIMATION_STATISTICS_H

#include <newmat/newmatap.h>

#include <ostream>
#include <string>
#include <vector>

namespace KUTA {

// The central-difference perturbation of a value v: 0.001·|v|, relative to the value's own size
// whatever its unit (a constant of 2.7e-17 is stepped by 2.7e-20, one of 5e14 by 5e11). A value of
// exactly 0 has no size to be relative to and takes 1e-11, so that the step is never 0.
double differenceStep(double v);

// The spread of a measurement of the given variance: sqrt(|variance|) (a negative variance
// is taken as the square of a spread).
double spreadOfVariance(double variance);

// Measurement m against prediction y, with s the spread in the same unit.
struct SampleDeviation {
  double absolute;      // m - y
  double relative;      // in percent of |m|; of s + 1e-16 when m is exactly 0
  double standardized;  // (m - y) / s
};
SampleDeviation compareSample(double measured, double predicted, double spread);

// The diagonal covariance of the stacked, column-wise vectorised residuals: s2(k) repeated
// `samples` times for each fitted variable k in turn.
NEWMAT::Matrix residualCovariance(const NEWMAT::RowVector& s2, int samples);
// Its diagonal.
NEWMAT::RowVector residualVariances(const NEWMAT::RowVector& s2, int samples);

// H⁻¹·G·V·Gᵀ·H⁻ᵀ, the measurement variance V carried through the estimate. A singular H throws
// "Hessian of the objective is singular: parameter statistics are not available".
NEWMAT::Matrix parameterCovariance(const NEWMAT::Matrix& H, const NEWMAT::Matrix& G,
                                   const NEWMAT::Matrix& V);
// The same for the diagonal V of the given diagonal, without forming V (time and memory linear
// in the columns of G, the same numbers).
NEWMAT::Matrix parameterCovariance(const NEWMAT::Matrix& H, const NEWMAT::Matrix& G,
                                   const NEWMAT::RowVector& diagonal);

// The parameters (0-based) whose estimates a symmetric positive semi-definite matrix H of
// their curvature (the information Σ 2c/s²·∂y/∂p·∂y/∂pᵀ of the compared predictions) does not
// determine, empty when it determines them all. H is taken in the units of its own diagonal
// (D·H·D, D the inverse square roots of the diagonal: the correlation form, so that no
// parameter's unit counts, its two triangles averaged): a combination is not determined where
// the smallest eigenvalue there is not above `resolution`, the least eigenvalue that the errors
// of H's entries in that form leave distinct from 0 (an eigenvalue of a symmetric matrix moves by
// no more than the 2-norm of a change of its entries: Weyl; Golub and Van Loan, Matrix
// Computations, Thm 8.1.5). Correlations of 0.9999 or -1 + 5e-10 between two estimates leave
// 1e-4 and 5e-10; the columns of a sum or a product agree to the rounding. The parameters named
// are those of that eigenvalue's vector whose part is at least a tenth of the largest; the
// parameters with no curvature of their own (a diagonal entry that is not above 0) are named
// alone.
std::vector<int> undeterminedParameters(const NEWMAT::Matrix& H, double resolution);

// The directions along which a symmetric positive semi-definite H of the parameters' curvature
// (as for undeterminedParameters) is flat at the given resolution: the parameters with no
// curvature of their own (`alone`, a diagonal entry that is not above 0), and over the others,
// in the correlation form, the number of eigenvalues not above `resolution` (`combinations`) and
// the parameters whose part of those eigenvalues' vectors (the norm of a parameter's components
// over them) is at least a tenth of the largest part (`combined`). Each of those eigenvectors is
// also given in the parameters' own units (`directions`: D·v over every parameter, D the inverse
// square roots of H's diagonal, 0 for a parameter named alone), the direction a move along the
// combination takes.
struct FlatDirections {
  std::vector<int> alone;
  int combinations = 0;
  std::vector<int> combined;
  std::vector<std::vector<double>> directions;
};
FlatDirections flatDirections(const NEWMAT::Matrix& H, double resolution);

// A bound on the relative error of H⁻¹ where H's entries are off by no more than dH: in the
// unit-diagonal scaling D·H·D (D = diag(H)^-1/2), where no parameter's unit counts,
// ||δ(H⁻¹)||/||H⁻¹|| <= η/(1 - η) with η = ||D·dH·D||/λmin(D·H·D), the condition number times
// the relative error of the entries (the perturbation theory of the inverse, e.g. Golub & Van
// Loan, Matrix Computations, 4th ed., Thm 2.3.4). The Frobenius norm of the scaled error bounds
// its spectral one. HUGE_VAL where η >= 1 (the error may make H singular) or where H has a
// diagonal entry that is not positive and finite.
double inverseErrorBound(const NEWMAT::Matrix& H, const NEWMAT::Matrix& dH);

// The resolution of undeterminedParameters for an information matrix summed over `terms` terms
// of p parameters whose derivatives are exact but for rounding: each entry in the correlation
// form is an inner product of unit columns, off by at most γ_terms = terms·u/(1 - terms·u)
// (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed., §3.1; u the unit roundoff,
// taken here as ε = 2.2e-16, twice it), and the 2-norm of the p × p errors is at most p times
// that.
double roundingResolution(int terms, int p);

// C(i,j) / sqrt(C(i,i)·C(j,j)).
NEWMAT::Matrix correlationOfCovariance(const NEWMAT::Matrix& C);

// The statistics below give probabilities and finite numbers only. Where they cannot, they
// throw a std::string that says why: no degrees of freedom left (N - p <= 0, the text of
// degreesOfFreedomText), a distribution routine that failed (with its status) or a value that
// is not a number.
std::string degreesOfFreedomText(int df);

// sqrt(C(i,i)) times the two-sided Student quantile of the confidence level with df degrees of
// freedom; a level at or below 0 counts as 1e-6, at or above 1 as 0.99999.
std::vector<double> confidenceHalfWidths(const NEWMAT::Matrix& C, double significance, int df);

// Significance of each estimate by the t test of value / sqrt(C(i,i)) with df degrees of
// freedom: 1 - 2·tail when bilateral, 1 - tail otherwise (tail beyond |t|); 0 for t = 0, 1 for
// a variance of 0 under an estimate that is not 0. A covariance smaller than the values throws
// "the parameter covariance has not been computed".
std::vector<double> tSignificances(const std::vector<double>& values, const NEWMAT::Matrix& C,
                                   int df, bool bilateral);

// Adjusted coefficient of determination of every column: 1 - (N-1)/(N-p)·(1 - r²), r the
// correlation of measured and predicted column, N their rows. When dump is given it receives
// "Y: " and "Yhat: " with the two matrices for every column.
std::vector<double> explainedVariabilities(const NEWMAT::Matrix& measured,
                                           const NEWMAT::Matrix& predicted, int p,
                                           std::ostream* dump);

// Lower-tail probability of the F statistic (SSR/(p-1)) / (SSE/(N-p)) of every column, SSR about
// the measured column's mean; 1 when the residuals are 0 and the predictions vary. One
// estimated parameter leaves the numerator no degree of freedom: that throws too.
std::vector<double> fitSignificances(const NEWMAT::Matrix& measured,
                                     const NEWMAT::Matrix& predicted, int p);

// B·C·Bᵀ + V.
NEWMAT::Matrix predictionErrorCovariance(const NEWMAT::Matrix& B, const NEWMAT::Matrix& C,
                                         const NEWMAT::Matrix& V);

// The rows of A, each as a vector.
std::vector<std::vector<double>> matrixRows(const NEWMAT::Matrix& A);

// The text of the newmat exception being handled, trimmed; for use in a catch block.
std::string newmatMessage();

}  // namespace KUTA

#endif
