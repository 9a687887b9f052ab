// Special functions beneath the distribution drivers: the normal integral and its inverse,
// the incomplete gamma and beta ratios with the expansions they choose between, gamma,
// log-gamma, beta and digamma functions, accurate logarithms and exponentials near their
// critical points, and the machine constants of IEEE double arithmetic.
//
// The routines follow the published DCDFLIB library (Brown, Lovato and Russell) and the
// algorithms it is built on: ACM TOMS 708 (incomplete beta ratio, Didonato and Morris 1992),
// ACM TOMS 654 (incomplete gamma ratio and its inverse, Didonato and Morris 1986) and
// ACM TOMS 715 (normal integral, Cody 1993), with their published coefficients. Arguments are
// passed by address as in the published interface. Nothing prints, throws or ends the process:
// failures are return values or error codes.
#ifndef KUTA_ESTIMATION_DISTRIBUTIONS_SPECIAL_FUNCTIONS_H
#define KUTA_ESTIMATION_DISTRIBUTIONS_SPECIAL_FUNCTIONS_H

namespace KUTA {

// ---- machine constants and elementary forms ----
// i <= 1: 2^-52; i = 2: 2^-1022; i >= 3: the largest double.
double machineConstants(int* i);
// Integer constants 1..10: base 2, 31 digits, 2^31-1, base 2, 24, -125, 128, 53, -1021, 1024.
int integerMachineConstants(int* i);
// l = 0: the largest w with exp(w) finite; otherwise the smallest with exp(w) normalised.
double largestExpArgument(int* l);
// a[0] + a[1]·x + ... + a[n-1]·x^(n-1).
double evaluatePolynomial(double a[], int* n, double* x);
// exp(mu + x).
double expSum(int* mu, double* x);
// exp(x) - 1; expMinusOneAlt is the same routine.
double expMinusOne(double* x);
double expMinusOneAlt(double* x);
// ln(1 + a).
double logOnePlus(double* a);
// x - ln(1 + x).
double xMinusLogOnePlusX(double* x);
// x - 1 - ln x.
double xMinusOneMinusLogX(double* x);

// Small auxiliaries of the published library.
double truncateReal(double a);
double maxReal(double a, double b);
double minReal(double a, double b);
double transferSign(double a, double b);
int truncateToInteger(double a);
int integerRemainder(int a, int b);
void stopHook();
// Current local date and time ("%d %B %Y %I:%M:%S %p") and a line end on standard output.
void printTimestamp();

// ---- normal distribution ----
double errorFunction(double* x);
// erfc(x) for ind = 0, exp(x²)·erfc(x) otherwise.
double complementaryErrorFunction(int* ind, double* x);
// cum = Φ(x), ccum = 1 - Φ(x).
void cumulativeNormal(double* x, double* cum, double* ccum);
// z with Φ(z) = p (q = 1 - p).
double inverseNormal(double* p, double* q);
double normalQuantileStart(double* p);
// Start value of the Student t quantile.
double tQuantileStart(double* p, double* q, double* df);
// ln(1 - Φ(|x|)) for |x| >= 5.
double logNormalTail(double* x);

// ---- gamma family ----
// ans = P(a, x), qans = Q(a, x); ind selects the accuracy (0: about 14 digits). ans = 2 on failure.
void incompleteGammaRatio(double* a, double* x, double* ans, double* qans, int* ind);
// P and Q for a <= 1, given r = exp(-x)·x^a/Γ(a).
void incompleteGammaSmallA(double* a, double* x, double* r, double* p, double* q, double* eps);
// x with P(a, x) = p; x0 <= 0 means no start value. ierr >= 0 iterations, negative on failure.
void inverseIncompleteGamma(double* a, double* x, double* x0, double* p, double* q, int* ierr);
// exp(-x)·x^a/Γ(a).
double gammaDensityFactor(double* a, double* x);
// Γ(a), 0 when it cannot be formed.
double gammaFunction(double* a);
double logGamma(double* a);
// ln Γ(1 + a) for -0.2 <= a <= 1.25.
double logGammaOnePlus(double* a);
// 1/Γ(a + 1) - 1 for -0.5 <= a <= 1.5.
double reciprocalGammaMinusOne(double* a);
// ln Γ(a + b) for 1 <= a, b <= 2.
double logGammaOfSum(double* a, double* b);
// ln(Γ(b)/Γ(a + b)) for b >= 8.
double logGammaRatio(double* a, double* b);
// δ(a) + δ(b) - δ(a + b), δ the remainder of Stirling's formula, a, b >= 8.
double logGammaCorrectionSum(double* a0, double* b0);
// ln Γ(z) minus its Stirling approximation.
double stirlingRemainder(double* z);
// Stirling remainder of ln B(a, b).
double logBetaStirlingRemainder(double* a, double* b);
double digamma(double* x);

// ---- beta family ----
// w = I_x(a, b), w1 = 1 - w; ierr 0 on success, 1..7 for invalid input.
void incompleteBetaRatio(double* a, double* b, double* x, double* y, double* w, double* w1,
                         int* ierr);
double incompleteBetaPowerSeries(double* a, double* b, double* x, double* eps);
double incompleteBetaSmallB(double* a, double* b, double* x, double* eps);
double incompleteBetaSmallA(double* a, double* b, double* x, double* eps);
// I_x(a, b) - I_x(a + n, b).
double incompleteBetaDifference(double* a, double* b, double* x, double* y, int* n, double* eps);
// Adds the asymptotic expansion of I_x(a, b) for large a and b <= 1 to w.
void incompleteBetaLargeA(double* a, double* b, double* x, double* y, double* w, double* eps,
                          int* ierr);
double incompleteBetaContinuedFraction(double* a, double* b, double* x, double* y,
                                       double* lambda, double* eps);
double incompleteBetaAsymptotic(double* a, double* b, double* lambda, double* eps);
// x^a·y^b/B(a, b) and exp(mu)·x^a·y^b/B(a, b).
double betaFactor(double* a, double* b, double* x, double* y);
double scaledBetaFactor(int* mu, double* a, double* b, double* x, double* y);
double logBeta(double* a0, double* b0);
double betaFunction(double a, double b);

// ---- reference values ----
// Each call advances the row counter n (a negative n counts as 0) and returns that row;
// past the last row n becomes 0 and every output 0.
void incompleteBetaReferenceValues(int* n, double* a, double* b, double* x, double* fx);
void binomialReferenceValues(int* n, int* trials, double* pr, int* successes, double* cdf);
void noncentralChiSquareReferenceValues(int* n, double* x, double* lambda, int* df, double* cdf);
void chiSquareReferenceValues(int* n, int* df, double* x, double* cdf);
void errorFunctionReferenceValues(int* n, double* x, double* fx);
void fReferenceValues(int* n, int* dfn, int* dfd, double* f, double* cdf);
void noncentralFReferenceValues(int* n, int* dfn, int* dfd, double* lambda, double* f,
                                double* cdf);
void incompleteGammaReferenceValues(int* n, double* a, double* x, double* fx);
void gammaReferenceValues(int* n, double* x, double* fx);
void negativeBinomialReferenceValues(int* n, int* failures, int* successes, double* pr,
                                     double* cdf);
void normalReferenceValues(int* n, double* x, double* cdf);
void poissonReferenceValues(int* n, double* mean, int* count, double* cdf);
void digammaReferenceValues(int* n, double* x, double* fx);
void tReferenceValues(int* n, int* df, double* t, double* cdf);

}  // namespace KUTA

#endif
