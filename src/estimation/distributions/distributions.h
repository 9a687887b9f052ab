// Cumulative distribution functions and their inverses in the manner of the DCDFLIB library
// (Brown, Lovato and Russell): eleven drivers, each relating the lower-tail probability p, its
// complement q, the distribution's argument and its parameters, and computing whichever of them
// `which` names from the others. Every argument is passed by address; the last two are always
// `status` (0 on success, negative for a rejected input, 1 or 2 when the sought value lies
// outside the search interval, 3 or 4 when a complementary pair does not add up to 1, 10 when
// the incomplete gamma ratio failed) and `bound` (the limit crossed or reached). A rejected
// input leaves every other output untouched. Nothing prints, throws or ends the process.
//
// Inverses without a closed form run a step search that brackets the solution and a zero finder
// (algorithm R of Bus and Dekker, ACM TOMS 1 (1975) 330-345) that refines the bracket. Both are
// reverse-communication state machines; each driver call owns its own, so driver calls share no
// state.
#ifndef KUTA_ESTIMATION_DISTRIBUTIONS_DISTRIBUTIONS_H
#define KUTA_ESTIMATION_DISTRIBUTIONS_DISTRIBUTIONS_H

namespace KUTA {

// ---- drivers: which = 1 computes p and q; the others as listed ----
// 2: x, 3: mean, 4: sd.
void normalDistribution(int* which, double* p, double* q, double* x, double* mean, double* sd,
                        int* status, double* bound);
// 2: x, 3: df.
void chiSquareDistribution(int* which, double* p, double* q, double* x, double* df, int* status,
                           double* bound);
// 2: f, 3: dfn, 4: dfd.
void fDistribution(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
                   int* status, double* bound);
// 2: t, 3: df.
void tDistribution(int* which, double* p, double* q, double* t, double* df, int* status,
                   double* bound);
// 2: x and y = 1 - x, 3: a, 4: b.
void betaDistribution(int* which, double* p, double* q, double* x, double* y, double* a,
                      double* b, int* status, double* bound);
// 2: s, 3: xn, 4: pr and ompr = 1 - pr.
void binomialDistribution(int* which, double* p, double* q, double* s, double* xn, double* pr,
                          double* ompr, int* status, double* bound);
// 2: s, 3: xn, 4: pr and ompr = 1 - pr.
void negativeBinomialDistribution(int* which, double* p, double* q, double* s, double* xn,
                                  double* pr, double* ompr, int* status, double* bound);
// 2: s, 3: xlam.
void poissonDistribution(int* which, double* p, double* q, double* s, double* xlam, int* status,
                         double* bound);
// 2: x, 3: shape, 4: scale (a rate: the standardised argument is x·scale).
void gammaDistribution(int* which, double* p, double* q, double* x, double* shape, double* scale,
                       int* status, double* bound);
// 2: x, 3: df, 4: pnonc. q is only written.
void noncentralChiSquareDistribution(int* which, double* p, double* q, double* x, double* df,
                                     double* pnonc, int* status, double* bound);
// 2: f, 3: dfn, 4: dfd, 5: pnonc. q is only written.
void noncentralFDistribution(int* which, double* p, double* q, double* f, double* dfn,
                             double* dfd, double* pnonc, int* status, double* bound);

// ---- cumulative routines: cum = P(X <= x), ccum = 1 - cum ----
void cumulativeChiSquare(double* x, double* df, double* cum, double* ccum);
void cumulativeGamma(double* x, double* a, double* cum, double* ccum);
void cumulativeF(double* f, double* dfn, double* dfd, double* cum, double* ccum);
void cumulativeT(double* t, double* df, double* cum, double* ccum);
void cumulativeBeta(double* x, double* y, double* a, double* b, double* cum, double* ccum);
void cumulativeBinomial(double* s, double* xn, double* pr, double* ompr, double* cum,
                        double* ccum);
void cumulativeNegativeBinomial(double* s, double* xn, double* pr, double* ompr, double* cum,
                                double* ccum);
void cumulativePoisson(double* s, double* xlam, double* cum, double* ccum);
void cumulativeNoncentralChiSquare(double* x, double* df, double* pnonc, double* cum,
                                   double* ccum);
void cumulativeNoncentralF(double* f, double* dfn, double* dfd, double* pnonc, double* cum,
                           double* ccum);

// ---- reverse-communication solvers ----
// Protocol: configure, set status to 0 (and x to a start value for the step search) and call;
// while a call returns status 1, evaluate fx = F(x) - target at the returned x and call again.
// The solve ends with status 0 (solution in x) or -1 (no sign change: qleft and qhi tell where).
// A call with status <= 0 starts a new solve.

// Zero finder on a bracket [xlo, xhi].
class FindZero {
 public:
  void configureFindZero(double* xlo, double* xhi, double* abstol, double* reltol);
  // xlo and xhi receive the final bracket, xlo the best point.
  void findZero(int* status, double* x, double* fx, double* xlo, double* xhi, int* qleft,
                int* qhi);

 private:
  enum class Resume { None, AtLow, AtHigh, AtStep };
  double xxlo_ = 0.0, xxhi_ = 0.0, abstol_ = 0.0, reltol_ = 0.0;
  double a_ = 0.0, b_ = 0.0, c_ = 0.0, d_ = 0.0;
  double fa_ = 0.0, fb_ = 0.0, fc_ = 0.0, fd_ = 0.0;
  double w_ = 0.0, mb_ = 0.0, tol_ = 0.0, p_ = 0.0, q_ = 0.0, fda_ = 0.0, fdb_ = 0.0;
  bool first_ = false;
  int ext_ = 0;
  Resume resume_ = Resume::None;
};

// Step search for a monotone residual on [small, big], refined by the zero finder.
class SearchInverse {
 public:
  void configureSearchInverse(double* small, double* big, double* absstp, double* relstp,
                              double* stpmul, double* abstol, double* reltol);
  void searchInverse(int* status, double* x, double* fx, int* qleft, int* qhi);

 private:
  enum class Resume { None, AtSmall, AtBig, AtStart, StepUp, StepDown, Refining };
  double small_ = 0.0, big_ = 0.0, absstp_ = 0.0, relstp_ = 0.0, stpmul_ = 0.0;
  double abstol_ = 0.0, reltol_ = 0.0;
  double xsave_ = 0.0, fsmall_ = 0.0, fbig_ = 0.0, xlb_ = 0.0, xub_ = 0.0, step_ = 0.0;
  bool qincr_ = false, qup_ = false, qbdd_ = false, qlim_ = false;
  Resume resume_ = Resume::None;
  FindZero finder_;
  int finderStatus_ = 0;
  double xlo_ = 0.0, xhi_ = 0.0;  // the finder's bracket
};

}  // namespace KUTA

#endif
