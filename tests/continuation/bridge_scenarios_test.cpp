// pexa on FlowSheets written as process engineers write them (coefficients on the time derivatives,
// equations in any order, algebraic equations), run as a subprocess and compared with the reference
// values of bridge_reference.py (shooting with scipy and closed forms), and the runs that pexa
// refuses before it writes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/bridge_job.h"
#include "continuation/bvp_problems/bvp_run.h"

namespace {

using bridge_job::blocks_of_type;
using bridge_job::bridge_file;
using bridge_job::Constants;
using bridge_job::Job;
using bridge_job::model_job;
using bridge_job::pexa_program;
using bridge_job::ProgramRun;
using bridge_job::read_file;
using bridge_job::run;

// The reference values: "name v1 v2 ..." lines; a name may come more than once.
std::vector<std::vector<double>> reference(const std::string& name) {
  static const std::string text =
      read_file(std::string(KUTA_TEST_DATA_DIR) + "/continuation/bridge_reference.txt");
  std::vector<std::vector<double>> rows;
  for (const std::string& line : bridge_job::lines_of(text)) {
    std::istringstream s(line);
    std::string key;
    if (!(s >> key) || key != name) continue;
    std::vector<double> values;
    for (double v; s >> v;) values.push_back(v);
    rows.push_back(values);
  }
  EXPECT_FALSE(rows.empty()) << "no reference values " << name;
  return rows;
}

// The periodic orbits and other boundary-value solutions of a run's fort.8.
std::vector<bvp_scenario::SolutionBlock> orbits(const ProgramRun& r, int ty) {
  bvp_scenario::ProgramRun bvp;
  bvp.fort8 = r.fort8;
  std::vector<bvp_scenario::SolutionBlock> list;
  for (const bvp_scenario::SolutionBlock& b : bvp.blocks())
    if (ty == 0 || b.ty() == ty) list.push_back(b);
  return list;
}

// sqrt of the integral over [0, 1] of |u|^2, by Boole's rule on the stored points of each mesh
// interval (NCOL = 4), as pexa measures a periodic orbit.
double l2_norm(const bvp_scenario::SolutionBlock& b) {
  EXPECT_EQ(b.ncol(), 4);
  const double w[5] = {7, 32, 12, 32, 7};
  double sum = 0.0;
  for (long j = 0; j < b.ntst(); ++j) {
    const double h = b.t[static_cast<size_t>(4 * (j + 1))] - b.t[static_cast<size_t>(4 * j)];
    for (int i = 0; i <= 4; ++i)
      for (double v : b.u[static_cast<size_t>(4 * j + i)]) sum += h * w[i] / 90.0 * v * v;
  }
  return std::sqrt(sum);
}

// fort.8 of one run as the restart file of the next; the run must have ended normally.
std::string restart_from(const ProgramRun& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  return r.fort8;
}

// Constants of a run of steady states in PAR(0) (user list: PAR(0) and the period).
Constants steady(int ndim, double from, double to) {
  Constants k;
  k.ndim = ndim;
  k.ips = 1;
  k.ilp = 1;
  k.user_list = {0, 10};
  k.nmx = 60;
  k.par_min = from;
  k.par_max = to;
  k.ds = 0.05;
  k.dsmax = 0.25;
  k.epss = 1e-9;
  return k;
}

// Constants of a special point followed in PAR(0) and PAR(1) from its label, every point
// labelled.
Constants two_parameter_curve(int ndim, int label, int nmx, double ds, double dsmax) {
  Constants k = steady(ndim, 0, 1);
  k.irs = label;
  k.isw = 2;
  k.user_list = {0, 1};
  k.nmx = nmx;
  k.npr = 1;
  k.ds = ds;
  k.dsmax = dsmax;
  return k;
}

// A constant set for the collocation types: Constants with the mesh of line 3.
struct MeshConstants {
  Constants k;
  int ntst = 20, ncol = 4, iad = 3, nbc = 0, nint = 0;
  std::string text() const {
    std::string t = k.text();
    const size_t a = t.find('\n', t.find('\n') + 1) + 1;
    const size_t b = t.find('\n', a);
    std::ostringstream line;
    line << ntst << " " << ncol << " " << iad << " " << k.isp << " " << k.isw << " " << k.iplt
         << " " << nbc << " " << nint;
    return t.substr(0, a) + line.str() + t.substr(b);
  }
};

MeshConstants periodic_from(int ndim, int label) {
  MeshConstants m;
  m.k.ndim = ndim;
  m.k.ips = 2;
  m.k.irs = label;
  m.k.user_list = {0, 10};
  m.k.nmx = 40;
  m.k.ds = 0.05;
  m.k.dsmax = 0.2;
  m.k.itnw = 7;
  m.k.epsl = m.k.epsu = 1e-9;
  m.k.epss = 1e-7;
  return m;
}

Constants one_dimensional(int ips) {
  Constants k;
  k.ndim = 1;
  k.ips = ips;
  return k;
}

int label_of(const ae_scenario::SolutionBlock& b) { return static_cast<int>(b.header[3]); }

// ---------------------------------------------------------------------------------------------
// The Brusselator (A = 1.5) written four ways: its Hopf point, the periodic orbits from it and the
// Hopf curve in (B, A).

void brusselator_form(const char* form) {
  SCOPED_TRACE(form);
  const std::string name = std::string("brusselator.") + form;
  const std::vector<double> hopf = reference(name + ".hopf")[0];
  TempTree tree;
  Job job = model_job("brusselator_forms", form, {"B", "A"});
  job.fort2 = steady(2, 0, 4).text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out;
  EXPECT_NEAR(hb[0].par[0], hopf[0], 1e-7);
  EXPECT_NEAR(hb[0].par[10], hopf[1], 1e-6 * hopf[1]);
  job.fort3 = restart_from(steady_run);

  // Periodic orbits from the Hopf label, with user zeros at B = 3.3 and 3.5.
  MeshConstants orbit = periodic_from(2, label_of(hb[0]));
  orbit.k.user_zeros = {{0, 3.3}, {0, 3.5}};
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  EXPECT_EQ(periodic.exit_code, 0) << periodic.err;
  const auto uz = orbits(periodic, -4);
  const auto expected = reference(name + ".orbit");
  ASSERT_EQ(uz.size(), expected.size()) << periodic.out << periodic.err;
  for (size_t i = 0; i < uz.size(); ++i) {
    EXPECT_NEAR(uz[i].par[0], expected[i][0], 1e-7);
    EXPECT_NEAR(uz[i].par[10], expected[i][1], 1e-6 * expected[i][1]);
    EXPECT_NEAR(l2_norm(uz[i]), expected[i][2], 1e-6 * expected[i][2]);
  }

  // The Hopf curve in (B, A): every point on B = 1 + A^2.
  Constants curve = two_parameter_curve(2, label_of(hb[0]), 12, 0.1, 0.2);
  curve.par_max = 10;
  curve.norm_max = 1e6;
  job.fort2 = curve.text();
  const ProgramRun hopf_curve = run(tree, job, pexa_program());
  EXPECT_EQ(hopf_curve.exit_code, 0) << hopf_curve.err;
  const auto points = hopf_curve.blocks();
  ASSERT_GE(points.size(), 6u) << hopf_curve.out << hopf_curve.err;
  double a_min = 1e300, a_max = -1e300;
  for (const ae_scenario::SolutionBlock& b : points) {
    const double a = b.par[1];
    a_min = std::min(a_min, a);
    a_max = std::max(a_max, a);
    EXPECT_NEAR(b.par[0], 1 + a * a, 1e-7) << "A = " << a;
  }
  EXPECT_GT(a_max - a_min, 0.3);  // the curve was followed, not only its start
}

TEST(BridgeScenarios, BrusselatorWrittenFourWays) {
  for (const char* form : {"Plain", "Slow", "YFirst", "Doubled"}) brusselator_form(form);
}

// ---------------------------------------------------------------------------------------------
// A mass that depends on the state, and a coefficient that is the continuation parameter.

TEST(BridgeScenarios, MassThatDependsOnTheState) {
  const std::vector<double> hopf = reference("mass.hopf")[0];
  const std::vector<double> expected = reference("mass.orbit")[0];
  TempTree tree;
  Job job = model_job("mass_brusselator", "M", {"B", "A"});
  job.fort2 = steady(2, 0, 4).text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out;
  EXPECT_NEAR(hb[0].par[0], hopf[0], 1e-7);
  EXPECT_NEAR(hb[0].par[10], hopf[1], 1e-6 * hopf[1]);

  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(2, label_of(hb[0]));
  orbit.k.user_zeros = {{0, expected[0]}};
  orbit.k.nmx = 30;
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  EXPECT_EQ(periodic.exit_code, 0) << periodic.err;
  const auto uz = orbits(periodic, -4);
  ASSERT_EQ(uz.size(), 1u) << periodic.out << periodic.err;
  EXPECT_NEAR(uz[0].par[0], expected[0], 1e-7);
  EXPECT_NEAR(uz[0].par[10], expected[1], 1e-6 * expected[1]);
  EXPECT_NEAR(l2_norm(uz[0]), expected[2], 1e-6 * expected[2]);
}

// The eigenvalues that fort.9 shows for each point (the last list of each point number), as (real,
// imaginary) pairs.
std::map<long, std::vector<std::pair<double, double>>> eigenvalues(const std::string& fort9) {
  std::map<long, std::vector<std::pair<double, double>>> points;
  std::vector<std::pair<double, double>>* list = nullptr;
  for (const std::string& line : bridge_job::lines_of(fort9)) {
    std::istringstream s(line);
    long br = 0, pt = 0;
    std::string word;
    if (!(s >> br >> pt >> word)) continue;
    if (word == "Eigenvalues:") {
      list = &points[pt];
      list->clear();
    } else if (word == "Eigenvalue" && list) {
      int k = 0;
      double re = 0, im = 0;
      s >> k >> re >> im;
      list->emplace_back(re, im);
    }
  }
  return points;
}

TEST(BridgeScenarios, CoefficientOnATimeDerivativeContinued) {
  TempTree tree;
  Job job = model_job("coefficient", "K", {"k"});
  Constants k = steady(2, 0, 2);
  k.ds = 0.1;
  k.dsmax = 0.1;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<double> hopf = reference("coefficient.hopf")[0];
  const auto hb = blocks_of_type(r, 3);
  ASSERT_EQ(hb.size(), 1u) << r.out;
  EXPECT_NEAR(hb[0].par[0], hopf[0], 1e-7);
  EXPECT_NEAR(hb[0].par[10], hopf[1], 1e-6 * hopf[1]);
  // The stability shown: positive point numbers (unstable) below k = 1, negative above.
  const auto points = r.points();
  ASSERT_GT(points.size(), 10u);
  for (const ae_scenario::DiagramPoint& p : points) {
    const double at = p.values[0];
    if (std::fabs(at - 1.0) < 1e-6) continue;
    EXPECT_EQ(p.pt<0, at> 1.0) << "k = " << at << ", PT " << p.pt;
  }
  EXPECT_NEAR(points.back().values[0], 2.0, 1e-9);
  // The eigenvalues of every point: (1/k - 1)/2 +- i sqrt(1/k - ((1/k - 1)/2)^2) (k as fort.7 shows
  // it, to six digits), and at the last point (k = 2) those of the reference.
  const auto ev = eigenvalues(r.fort9);
  int checked = 0;
  for (const ae_scenario::DiagramPoint& p : points) {
    const auto at = ev.find(std::labs(p.pt));
    if (at == ev.end()) continue;
    const double k = p.values[0], re = (1 / k - 1) / 2, im = std::sqrt(1 / k - re * re);
    SCOPED_TRACE(k);
    ASSERT_EQ(at->second.size(), 2u);
    for (const auto& e : at->second) {
      EXPECT_NEAR(e.first, re, 2e-5);
      EXPECT_NEAR(std::fabs(e.second), im, 2e-5);
    }
    ++checked;
  }
  EXPECT_GE(checked, 10);
  const std::vector<double> last = reference("coefficient.eigenvalue").back();
  ASSERT_EQ(last[0], 2.0);
  ASSERT_EQ(ev.count(std::labs(points.back().pt)), 1u);
  for (const auto& e : ev.at(std::labs(points.back().pt))) {
    EXPECT_NEAR(e.first, last[1], 1e-6);
    EXPECT_NEAR(std::fabs(e.second), last[2], 1e-6);
  }
}

// ---------------------------------------------------------------------------------------------
// A FlowSheet with an algebraic equation: its steady states, folds and Hopf point, and the problem
// types that need u' = f refused.

TEST(BridgeScenarios, AlgebraicEquationServesSteadyStatesOnly) {
  std::vector<double> fold_da;
  double hopf_da = 0.0, period = 0.0;
  for (const std::string& line : bridge_job::lines_of(
           read_file(std::string(KUTA_TEST_DATA_DIR) + "/continuation/cstr_reference.txt"))) {
    std::istringstream s(line);
    std::string ty;
    double da = 0.0, x1 = 0.0, x2 = 0.0;
    s >> ty >> da >> x1 >> x2;
    if (ty == "LP") fold_da.push_back(da);
    if (ty == "HB") {
      hopf_da = da;
      s >> period;
    }
  }
  ASSERT_EQ(fold_da.size(), 2u);
  TempTree tree;
  Job job = model_job("algebraic_reactor", "CSTRA", {"Da", "B"});
  job.fort2 = read_file(std::string(KUTA_SOURCE_DIR) + "/examples/cstr/fort.2");
  job.fort2.replace(0, 1, "3");  // NDIM: x1, x2 and the rate
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto folds = blocks_of_type(r, 2);
  ASSERT_EQ(folds.size(), 2u) << r.out;
  EXPECT_NEAR(folds[0].par[0], fold_da[0], 1e-5);
  EXPECT_NEAR(folds[1].par[0], fold_da[1], 1e-5);
  const auto hb = blocks_of_type(r, 3);
  ASSERT_EQ(hb.size(), 1u) << r.out;
  EXPECT_NEAR(hb[0].par[0], hopf_da, 1e-5);
  EXPECT_NEAR(hb[0].par[10], period, 1e-5);

  // The first fold followed in (Da, B): every point is a steady state, x1 = (1 + beta) x2 / B,
  // where Da(x2) = x1 / ((1 - x1) exp(x2 / (1 + x2/gamma))) along the steady states is stationary:
  // 1/x2 + c/(1 - c x2) - 1/(1 + x2/gamma)^2 = 0 with c = (1 + beta) / B, beta = 2, gamma = 20.
  job.fort3 = restart_from(r);
  const Constants fold_curve = two_parameter_curve(3, label_of(folds[0]), 10, 0.01, 0.1);
  job.fort2 = fold_curve.text();
  const ProgramRun fold_run = run(tree, job, pexa_program());
  EXPECT_EQ(fold_run.exit_code, 0) << fold_run.err;
  const auto fold_points = fold_run.blocks();
  ASSERT_GE(fold_points.size(), 5u) << fold_run.out << fold_run.err;
  for (const ae_scenario::SolutionBlock& b : fold_points) {
    const double B = b.par[1], x1 = b.u[0], x2 = b.u[1], c = 3.0 / B;
    SCOPED_TRACE(B);
    EXPECT_NEAR(x1, c * x2, 1e-8);
    EXPECT_NEAR(1 / x2 + c / (1 - c * x2) - 1 / ((1 + x2 / 20) * (1 + x2 / 20)), 0.0, 1e-6);
  }
  EXPECT_GT(std::fabs(fold_points.back().par[1] - 18.0), 0.5);

  // Periodic orbits and the Hopf curve from the Hopf label, and time integration from the first
  // point: refused before their first step, with the files of the fold run left as they are.
  MeshConstants orbit = periodic_from(3, label_of(hb[0]));
  Constants curve = steady(3, 0, 1);
  curve.irs = label_of(hb[0]);
  curve.isw = 2;
  curve.user_list = {0, 1};
  Constants integration = steady(3, 0, 100);
  integration.ips = -2;
  integration.irs = 1;
  integration.user_list = {13};
  for (const std::string& fort2 : {orbit.text(), curve.text(), integration.text()}) {
    job.fort2 = fort2;
    const ProgramRun refused = run(tree, job, pexa_program());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("Error:  FlowSheet CSTRA has 1 algebraic equation (its mass "
                               "matrix "
                               "is singular); this problem type needs every variable to have a "
                               "time derivative\n"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(refused.fort7 == fold_run.fort7) << "fort.7 changed";
    EXPECT_TRUE(refused.fort8 == fold_run.fort8) << "fort.8 changed";
    EXPECT_TRUE(refused.fort9 == fold_run.fort9) << "fort.9 changed";
  }
}

// A fort.3 block of an algebraic point: label 1 with the solution u and the parameters.
std::string point_block(const std::vector<double>& u, const std::vector<double>& par) {
  std::ostringstream s;
  s.precision(17);
  s << "1 1 9 1 1 1 1 " << u.size() + 1 << " " << (u.size() + 7) / 7 + 6 << " 0 0 36\n0";
  for (double v : u) s << " " << v;
  s << "\n";
  for (int i = 0; i < 36; ++i)
    s << (i < static_cast<int>(par.size()) ? par[i] : 0.0) << (i % 7 == 6 ? "\n" : " ");
  return s.str() + "\n";
}

// ---------------------------------------------------------------------------------------------
// A mass that vanishes at the variables' defaults (x = 1) but not at the steady states (x = 1.5):
// the problem types that need u' = f take the mass matrix at the start point of their run.

TEST(BridgeScenarios, MassMatrixIsTakenAtTheStartPointOfTheRun) {
  TempTree tree;
  Job job = model_job("vanishing_mass", "S", {"B", "A"});
  job.fort2 = steady(2, 0, 2.5).text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out;
  EXPECT_NEAR(hb[0].par[0], 1.5625, 1e-7);
  EXPECT_NEAR(hb[0].par[10], 2 * M_PI / 3, 1e-6);
  EXPECT_NEAR(hb[0].u[0], 1.5, 1e-9);

  // Periodic orbits from the Hopf label: the first has the Hopf point's period.
  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(2, label_of(hb[0]));
  orbit.k.nmx = 8;
  orbit.k.npr = 1;
  orbit.k.ds = 0.01;
  orbit.k.dsmax = 0.02;
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  ASSERT_EQ(periodic.exit_code, 0) << periodic.err;
  const auto found = orbits(periodic, 0);
  ASSERT_GE(found.size(), 3u) << periodic.out << periodic.err;
  EXPECT_NEAR(found[0].par[10], 2 * M_PI / 3, 1e-6);
  EXPECT_GT(std::fabs(found.back().par[0] - found[0].par[0]), 1e-4);  // the family was followed

  // Time integration from the steady state that the FlowSheet solves (x = 1.5) runs; from a
  // point with x = 1 it is refused.
  Constants integration = steady(2, 0, 100);
  integration.ips = -2;
  integration.user_list = {13};
  integration.nmx = 5;
  job.fort2 = integration.text();
  const ProgramRun from_steady_state = run(tree, job, pexa_program());
  EXPECT_EQ(from_steady_state.exit_code, 0) << from_steady_state.err;
  EXPECT_GE(from_steady_state.blocks().size(), 2u) << from_steady_state.out;
  integration.irs = 1;
  job.fort2 = integration.text();
  job.fort3 = point_block({1.0, 1.0}, {1.0, 1.5});
  const ProgramRun refused = run(tree, job, pexa_program());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Error:  FlowSheet S has 1 algebraic equation (its mass matrix is "
                             "singular); this problem type needs every variable to have a time "
                             "derivative\n"),
            std::string::npos)
      << refused.err;
}

// ---------------------------------------------------------------------------------------------
// Steady states of the bundled reactor with the residence time tau = 1 and tau = 2, branch points
// tested: f = -F, so that the pivots and test functions that fort.9 shows are the same, while the
// eigenvalues (of the pencil with the mass matrix) halve and the periods double. The diagram is
// the same but for the periods, its special points those of the reference.

// A line of fort.9 or fort.7 without its last number when it is a point line (ending in the
// period), and that number (0 otherwise).
std::pair<std::string, double> without_period(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> items;
  for (std::string item; s >> item;) items.push_back(item);
  if (items.size() < 8 || items[0] == "0" ||
      items[0].find_first_not_of("0123456789") != std::string::npos)
    return {line, 0.0};
  return {line.substr(0, line.rfind(items.back())), std::stod(items.back())};
}

TEST(BridgeScenarios, ResidenceTimeScalesOnlyTheEigenvaluesAndThePeriod) {
  const std::string example = std::string(KUTA_SOURCE_DIR) + "/examples/cstr/";
  const std::string model = read_file(example + "cstr.ktl");
  const std::string tau_one = "Default = 1, Brief = \"residence time\"";
  ASSERT_NE(model.find(tau_one), std::string::npos);
  std::string tau_two = model;
  tau_two.replace(model.find(tau_one), tau_one.size(), "Default = 2, Brief = \"residence time\"");
  std::string fort2 = read_file(example + "fort.2");
  const std::string no_branch_points = "0 0 0 0 1 0 0 0";
  ASSERT_NE(fort2.find(no_branch_points), std::string::npos);
  fort2.replace(fort2.find(no_branch_points), no_branch_points.size(), "0 0 0 1 1 0 0 0");
  TempTree trees[2];
  Job jobs[2];
  ProgramRun runs[2];
  for (int k = 0; k < 2; ++k) {
    jobs[k].bridge_file = bridge_file("cstr", "CSTR", {"Da", "B"});
    jobs[k].files = {{"cstr.ktl", k == 0 ? model : tau_two}};
    jobs[k].fort2 = fort2;
    runs[k] = run(trees[k], jobs[k], pexa_program());
    ASSERT_EQ(runs[k].exit_code, 0) << runs[k].err;
  }
  // fort.9 line by line, but for the eigenvalues, the Hopf function and the time; the last
  // number of a point line (the period of a steady-state run) times period_factor. The lines
  // with "BP   Function" and the nonzero periods counted.
  auto compare_fort9 = [](const ProgramRun& tau1, const ProgramRun& tau2, double period_factor,
                          int* bp_lines, int* periods) {
    const std::vector<std::string> lines1 = bridge_job::lines_of(tau1.fort9),
                                    lines2 = bridge_job::lines_of(tau2.fort9);
    ASSERT_EQ(lines1.size(), lines2.size());
    for (size_t i = 0; i < lines1.size(); ++i) {
      SCOPED_TRACE("fort.9 line " + std::to_string(i + 1));
      const std::string& line = lines1[i];
      if (line.find("Eigenvalue") != std::string::npos ||
          line.find("Hopf Function") != std::string::npos ||
          line.find("Total Time") != std::string::npos)
        continue;
      if (line.find("BP   Function") != std::string::npos) ++*bp_lines;
      const auto one = without_period(line), two = without_period(lines2[i]);
      EXPECT_EQ(two.first, one.first);
      EXPECT_NEAR(two.second, period_factor * one.second,
                  2e-6 * std::fabs(one.second));  // 7 digits shown
      if (one.second != 0.0) ++*periods;
    }
  };
  int bp_lines = 0, periods = 0;
  compare_fort9(runs[0], runs[1], 2.0, &bp_lines, &periods);
  EXPECT_GT(bp_lines, 50);
  EXPECT_GT(periods, 50);

  // The first fold followed in (Da, B) from its label: fort.9 the same too (its points end in
  // B).
  ProgramRun fold_curves[2];
  for (int k = 0; k < 2; ++k) {
    const auto folds = blocks_of_type(runs[k], 2);
    ASSERT_FALSE(folds.empty()) << runs[k].out;
    jobs[k].fort3 = runs[k].fort8;
    jobs[k].fort2 = two_parameter_curve(2, label_of(folds[0]), 10, 0.01, 0.1).text();
    fold_curves[k] = run(trees[k], jobs[k], pexa_program());
    ASSERT_EQ(fold_curves[k].exit_code, 0) << fold_curves[k].err;
  }
  ASSERT_GE(fold_curves[0].blocks().size(), 5u) << fold_curves[0].out;
  int fold_bp_lines = 0, fold_periods = 0;
  compare_fort9(fold_curves[0], fold_curves[1], 1.0, &fold_bp_lines, &fold_periods);
  const auto ev1 = eigenvalues(runs[0].fort9), ev2 = eigenvalues(runs[1].fort9);
  ASSERT_EQ(ev1.size(), ev2.size());
  ASSERT_GT(ev1.size(), 50u);
  for (const auto& point : ev1) {
    SCOPED_TRACE(point.first);
    ASSERT_EQ(ev2.count(point.first), 1u);
    const auto& halved = ev2.at(point.first);
    ASSERT_EQ(halved.size(), point.second.size());
    for (size_t j = 0; j < halved.size(); ++j) {
      EXPECT_NEAR(halved[j].first, point.second[j].first / 2, 1e-6 * std::fabs(point.second[j].first) + 1e-12);
      EXPECT_NEAR(halved[j].second, point.second[j].second / 2, 1e-6 * std::fabs(point.second[j].second) + 1e-12);
    }
  }
  // The diagram: the same points with the same stability and values, the periods doubled.
  const std::vector<std::string> diagram1 = bridge_job::lines_of(runs[0].fort7),
                                  diagram2 = bridge_job::lines_of(runs[1].fort7);
  ASSERT_EQ(diagram1.size(), diagram2.size());
  ASSERT_GT(diagram1.size(), 200u);
  for (size_t i = 0; i < diagram1.size(); ++i) {
    SCOPED_TRACE("fort.7 line " + std::to_string(i + 1));
    const auto one = without_period(diagram1[i]), two = without_period(diagram2[i]);
    EXPECT_EQ(two.first, one.first);
    EXPECT_NEAR(two.second, 2 * one.second, 2e-4 * one.second);  // 5 digits shown
  }
  // The folds and the Hopf point of the reference; the period doubles with tau.
  std::vector<std::vector<double>> reference_points;
  for (const std::string& line : bridge_job::lines_of(
           read_file(std::string(KUTA_TEST_DATA_DIR) + "/continuation/cstr_reference.txt"))) {
    std::istringstream s(line);
    std::string ty;
    if (!(s >> ty) || ty[0] == '#') continue;
    std::vector<double> row{ty == "LP" ? 2.0 : 3.0};
    for (double v; s >> v;) row.push_back(v);
    reference_points.push_back(row);
  }
  ASSERT_EQ(reference_points.size(), 3u);
  for (int k = 0; k < 2; ++k) {
    std::vector<ae_scenario::SolutionBlock> special;
    for (const ae_scenario::SolutionBlock& b : runs[k].blocks())
      if (b.header[2] == 2 || b.header[2] == 3) special.push_back(b);
    ASSERT_EQ(special.size(), 3u) << runs[k].out;
    for (size_t i = 0; i < 3; ++i) {
      const std::vector<double>& r = reference_points[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(special[i].header[2], static_cast<long>(r[0]));
      EXPECT_NEAR(special[i].par[0], r[1], 1e-6 * r[1]);
      EXPECT_NEAR(special[i].u[0], r[2], 1e-6);
      EXPECT_NEAR(special[i].u[1], r[3], 1e-5);
      if (r[0] == 3.0) {
        EXPECT_NEAR(special[i].par[10], (k + 1) * r[4], 1e-5 * r[4]);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Time integration (IPS -2) from a restart block: every step is one backward Euler step of the
// explicit system.

TEST(BridgeScenarios, TimeIntegrationTakesBackwardEulerSteps) {
  TempTree tree;
  Job job = model_job("euler", "E", {"k"});
  job.fort3 = point_block({1.0, 0.0}, {1.0});
  Constants k;
  k.ndim = 2;
  k.ips = -2;
  k.irs = 1;
  k.user_list = {13};
  k.nmx = 30;
  k.npr = 1;
  k.par_min = -1;
  k.par_max = 100;
  k.ds = 0.05;
  k.dsmax = 0.05;
  k.ds_adapt = 0;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = r.blocks();
  ASSERT_GE(blocks.size(), 20u) << r.out << r.err;
  EXPECT_EQ(blocks[0].u, (std::vector<double>{1.0, 0.0}));
  // The driver's first step from the start, made with its starting direction, is not written: the
  // second point written is one step from that point. From there on every point written is one
  // backward Euler step from the point before.
  for (size_t i = 2; i < blocks.size(); ++i) {
    const ae_scenario::SolutionBlock &a = blocks[i - 1], &b = blocks[i];
    const double h = b.par[13] - a.par[13];
    ASSERT_GT(h, 0.0);
    // The engine orders the variables x, y: x+ = x / (1 + h k / 2), y+ = (y + h x+) / (1 + 3 h).
    const double x = a.u[0] / (1 + h * 0.5);
    ASSERT_NEAR(b.u[0], x, 1e-9) << "t = " << b.par[13];
    ASSERT_NEAR(b.u[1], (a.u[1] + h * x) / (1 + 3 * h), 1e-9) << "t = " << b.par[13];
  }
  // Close to the exact solution x = exp(-t/2), y = 0.4 (exp(-t/2) - exp(-3t)).
  const ae_scenario::SolutionBlock& last = blocks.back();
  const double t = last.par[13];
  EXPECT_GT(t, 0.9);
  EXPECT_NEAR(last.u[0], std::exp(-t / 2), 0.02);
  EXPECT_NEAR(last.u[1], 0.4 * (std::exp(-t / 2) - std::exp(-3 * t)), 0.02);
}

// A mass that vanishes with the level (draining.ktl, x' = -k while x > 0): a backward Euler step
// whose Newton iterate takes the level below zero meets a singular mass matrix there, a failed
// attempt like any other: the step is cut, down to DSMIN, and the run ends there with exit code
// 0. From a start point where the mass is singular the run is refused before its first step.
TEST(BridgeScenarios, SingularMassAtANewtonIterateCutsTheStep) {
  TempTree tree;
  Job job = model_job("draining", "D", {"k"});
  job.fort3 = point_block({1.0}, {1.0});
  Constants k;
  k.ips = -2;
  k.irs = 1;
  k.user_list = {13};
  k.nmx = 30;
  k.par_min = -1;
  k.par_max = 100;
  k.ds = 0.3;
  k.dsmax = 0.3;
  k.dsmin = 1e-3;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(ae_scenario::count(r.fort9, " NOTE:Retrying step\n"), 0);
  EXPECT_EQ(ae_scenario::count(r.fort9, "NOTE:No convergence using minimum step size\n"), 1);
  const auto blocks = r.blocks();
  ASSERT_GE(blocks.size(), 5u) << r.out;
  // Backward Euler is exact for x' = -1: x = 1 - t at every point, down to a level of DSMIN's
  // order.
  for (const ae_scenario::SolutionBlock& b : blocks)
    EXPECT_NEAR(b.u[0], 1.0 - b.par[13], 1e-9) << "t = " << b.par[13];
  EXPECT_GT(blocks.back().u[0], 0.0);
  EXPECT_LT(blocks.back().u[0], 4 * k.dsmin);

  job.fort3 = point_block({-0.5}, {1.0});
  const ProgramRun refused = run(tree, job, pexa_program());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error:  FlowSheet D has 1 algebraic equation (its mass matrix is "
                         "singular); this problem type needs every variable to have a time "
                         "derivative\nError:  the start entry returned status 1 (branch 1, "
                         "point 1); exiting\n");
}

// Steady states x = ln p of logarithm.ktl followed down in p with long steps: the first
// predicted point has p < 0, where ln p cannot be evaluated, a failed attempt whose step is cut;
// the branch goes on. From a start point with p < 0 the run ends with the evaluation's error.
TEST(BridgeScenarios, ModelUndefinedAtANewtonIterateCutsTheStep) {
  TempTree tree;
  Job job = model_job("logarithm", "L", {"p"});
  Constants k;
  k.ips = 1;
  k.nmx = 12;
  k.ds = -1.2;
  k.dsmax = 1.2;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(ae_scenario::count(r.fort9, " NOTE:Retrying step\n"), 0);
  const auto blocks = r.blocks();  // every point labelled (NPR 1)
  ASSERT_EQ(blocks.size(), 12u) << r.fort8;
  for (const ae_scenario::SolutionBlock& b : blocks) {
    ASSERT_GT(b.par[0], 0.0);
    EXPECT_NEAR(b.u[0], std::log(b.par[0]), 1e-8) << "p = " << b.par[0];
  }
  EXPECT_LT(blocks.back().par[0], 0.1);

  k.irs = 1;
  job.fort2 = k.text();
  job.fort3 = point_block({0.0}, {-1.0});
  const ProgramRun refused = run(tree, job, pexa_program());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error:  evaluation of FlowSheet L failed: ln of negative\n"
                         "Error:  the right-hand side returned status 2 (branch 1, point 2); "
                         "exiting\n");
}

// Fixed points of the map x -> p - x^2 (IPS -1) from a restart label: x = (sqrt(1 + 4 p) - 1) / 2.
TEST(BridgeScenarios, FixedPointsOfAMapFromARestartLabel) {
  TempTree tree;
  Job job = model_job("quadratic", "Q", {"p"});
  job.fort3 = point_block({1.0}, {2.0});
  Constants k = one_dimensional(-1);
  k.irs = 1;
  k.npr = 1;
  k.nmx = 10;
  k.ds = 0.1;
  k.dsmax = 0.2;
  job.fort2 = k.text();
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = r.blocks();
  ASSERT_GE(blocks.size(), 8u) << r.out << r.err;
  for (const ae_scenario::SolutionBlock& b : blocks)
    EXPECT_NEAR(b.u[0], (std::sqrt(1 + 4 * b.par[0]) - 1) / 2, 1e-9) << "p = " << b.par[0];
  EXPECT_GT(std::fabs(blocks.back().par[0] - 2.0), 0.5);
}

// ---------------------------------------------------------------------------------------------
// Homoclinic orbits: steady states (Hopf point), periodic orbits up to a long period, then the
// homoclinic orbit followed in two parameters from that orbit.

TEST(BridgeScenarios, HomoclinicOrbitFromAPeriodicOrbitOfLongPeriod) {
  TempTree tree;
  Job job = model_job("saddle", "H", {"mu", "a"});
  job.fort2 = steady(2, 0, 2).text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out;
  EXPECT_NEAR(hb[0].par[0], 7.0 / 6.0, 1e-7);  // mu = a^2 + b a^3 / 6 with a = b = 1
  EXPECT_NEAR(hb[0].par[10], 2 * M_PI, 1e-6);

  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(2, label_of(hb[0]));
  orbit.ntst = 40;
  orbit.iad = 2;
  orbit.k.nmx = 150;
  orbit.k.dsmax = 1.0;
  orbit.k.norm_max = 1e6;
  orbit.k.par_max = 10;
  orbit.k.user_zeros = {{-10, 30.0}};
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  ASSERT_EQ(periodic.exit_code, 0) << periodic.err;
  // The run ends at the user zero, period 30 (its end point); the family ends in the homoclinic
  // orbit at mu = a^2 = 1.
  const auto uz = orbits(periodic, 9);
  ASSERT_EQ(uz.size(), 1u) << periodic.out << periodic.err;
  EXPECT_NEAR(uz[0].par[10], 30.0, 1e-8);
  EXPECT_NEAR(uz[0].par[0], 1.0, 1e-5);

  job.fort3 = restart_from(periodic);
  MeshConstants homoclinic = periodic_from(2, static_cast<int>(uz[0].lab()));
  homoclinic.k.ips = 9;
  homoclinic.k.user_list = {0, 1};
  homoclinic.ntst = 40;
  homoclinic.iad = 2;
  homoclinic.k.nmx = 10;
  homoclinic.k.npr = 3;
  homoclinic.k.ds = 0.05;
  homoclinic.k.dsmax = 0.1;
  homoclinic.k.par_max = 10;
  job.fort2 = homoclinic.text();
  job.files["fort.12"] = "1 1 0 0 1\n0\n0\n0\n";
  const ProgramRun r = run(tree, job, pexa_program());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = orbits(r, 0);
  ASSERT_GE(blocks.size(), 3u) << r.out << r.err;
  for (const bvp_scenario::SolutionBlock& b : blocks) {
    const double mu = b.par[0], a = b.par[1];
    SCOPED_TRACE(a);
    EXPECT_NEAR(mu, a * a, 1e-5);
    double peak = -1e300;
    for (const auto& u : b.u) peak = std::max(peak, u[0]);
    EXPECT_NEAR(peak, 1.5 * a, 1e-3);
  }
  EXPECT_GT(blocks.back().par[1], 1.2);
}

// ---------------------------------------------------------------------------------------------
// Folds, tori and period doublings of periodic orbits followed in two parameters: the periodic
// orbits from a Hopf point, the special point located on them, a generation run from its label
// (ISW 2) and the curve from the generation run's EP label, each run restarted from the last
// one's fort.8.

// The label of the last block of type ty (0: of any type) of a run's fort.8.
int label_of_type(const ProgramRun& r, int ty) {
  const auto list = orbits(r, ty);
  EXPECT_FALSE(list.empty()) << r.out << r.err;
  return list.empty() ? 0 : static_cast<int>(list.back().lab());
}

// The curve of a special point of periodic orbits in two parameters: the run with the
// constants curve from the regular point of the generation run made (the job restarts from it),
// which must end normally; its labelled orbits.
std::vector<bvp_scenario::SolutionBlock> curve_orbits(TempTree& tree, Job& job, const ProgramRun& made,
                                                      MeshConstants curve) {
  curve.k.irs = label_of_type(made, 0);
  job.fort2 = curve.text();
  const ProgramRun r = run(tree, job, pexa_program());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = orbits(r, 0);
  if (blocks.empty()) ADD_FAILURE() << r.out;
  return blocks;
}

TEST(BridgeScenarios, FoldOfPeriodicOrbitsFollowedInTwoParameters) {
  TempTree tree;
  Job job = model_job("cycle_fold", "CF", {"p", "w"});
  job.fort2 = steady(2, -0.2, 0.2).text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out << steady_run.err;

  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(2, label_of(hb[0]));
  orbit.k.ilp = 1, orbit.k.npr = 0;
  orbit.k.par_min = -1, orbit.k.par_max = 1;
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  const auto lp = orbits(periodic, 5);
  ASSERT_EQ(lp.size(), 1u) << periodic.out << periodic.err;
  EXPECT_NEAR(lp[0].par[0], -0.25, 1e-7);

  // Generation: p, the period and the program's PAR(11) and PAR(12) free, w fixed.
  job.fort3 = restart_from(periodic);
  MeshConstants generation = orbit;
  generation.k.irs = static_cast<int>(lp[0].lab()), generation.k.isw = 2, generation.k.ilp = 0;
  generation.k.user_list = {0, 1};
  generation.k.ds = 0.1, generation.k.dsmax = 0.5;
  job.fort2 = generation.text();
  const ProgramRun made = run(tree, job, pexa_program());

  // The curve in w (principal) and p, the program adding the period PAR(10) and PAR(11): the
  // fold stays at p = -1/4 with the period 2 pi / w.
  job.fort3 = restart_from(made);
  MeshConstants curve = generation;
  curve.k.user_list = {1, 0};
  curve.k.par_min = 0.5, curve.k.par_max = 1.5, curve.k.nmx = 20, curve.k.npr = 2;
  curve.k.ds = 0.05, curve.k.dsmax = 0.1;
  const auto blocks = curve_orbits(tree, job, made, curve);
  ASSERT_GE(blocks.size(), 5u);
  for (const bvp_scenario::SolutionBlock& b : blocks) {
    const double w = b.par[1];
    EXPECT_NEAR(b.par[0], -0.25, 1e-10) << "w = " << w;
    EXPECT_NEAR(b.par[10], 2 * M_PI / w, 1e-8) << "w = " << w;
  }
  EXPECT_GT(blocks.back().par[1], 1.3);
}

// The start of the curve of a special point of periodic orbits (type 7, a period doubling, or
// 8, a torus point) of a model whose Hopf orbits grow in q and whose point lies at a = 0 on the
// orbit of radius 1: from the Hopf point the orbits in q up to q = 1 (the run ends at its user
// zero), on that orbit in a the special point, and the generation run of its curve in the third
// parameter and a. The job is left to restart from the generation run, and *generation holds
// its constants.
ProgramRun curve_start_at_a_zero(TempTree& tree, Job& job, int type, MeshConstants* generation) {
  Constants stationary = steady(4, -0.2, 0.2);
  stationary.user_list = {1, 10};
  job.fort2 = stationary.text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  const auto hb = blocks_of_type(steady_run, 3);
  EXPECT_EQ(hb.size(), 1u) << steady_run.out << steady_run.err;
  if (hb.size() != 1u) return steady_run;

  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(4, label_of(hb[0]));
  orbit.k.user_list = {1, 10}, orbit.k.npr = 0, orbit.k.par_max = 2;
  orbit.k.user_zeros = {{-1, 1.0}};
  job.fort2 = orbit.text();
  const ProgramRun grown = run(tree, job, pexa_program());

  job.fort3 = restart_from(grown);
  MeshConstants in_a = periodic_from(4, label_of_type(grown, 9));
  in_a.k.isp = 2, in_a.k.npr = 0, in_a.k.par_min = -1, in_a.k.par_max = 0.15;
  in_a.k.ds = 0.05, in_a.k.dsmax = 0.1;
  job.fort2 = in_a.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  const auto found = orbits(periodic, type);
  EXPECT_EQ(found.size(), 1u) << periodic.out << periodic.err;
  if (found.size() != 1u) return periodic;
  EXPECT_NEAR(found[0].par[0], 0.0, 1e-6);

  job.fort3 = restart_from(periodic);
  *generation = in_a;
  generation->k.irs = static_cast<int>(found[0].lab()), generation->k.isw = 2, generation->k.isp = 0;
  generation->k.user_list = {0, 2};
  generation->k.ds = 0.1, generation->k.dsmax = 0.5, generation->k.par_max = 1;
  job.fort2 = generation->text();
  const ProgramRun made = run(tree, job, pexa_program());
  job.fort3 = restart_from(made);
  return made;
}

TEST(BridgeScenarios, TorusOfPeriodicOrbitsFollowedInTwoParameters) {
  TempTree tree;
  Job job = model_job("torus", "T", {"a", "q", "omega"});
  MeshConstants generation;
  const ProgramRun made = curve_start_at_a_zero(tree, job, 8, &generation);
  if (::testing::Test::HasFailure()) return;

  // The curve in omega (principal) and a: the torus point stays at a = 0, the angle of its
  // multipliers (PAR(11)) is 2 pi omega and the period 2 pi.
  MeshConstants curve = generation;
  curve.k.user_list = {2, 0};
  curve.k.par_min = 0.0, curve.k.par_max = 0.4, curve.k.nmx = 40, curve.k.npr = 4;
  curve.k.ds = 0.05, curve.k.dsmax = 0.1;
  const auto blocks = curve_orbits(tree, job, made, curve);
  ASSERT_GE(blocks.size(), 4u);
  for (const bvp_scenario::SolutionBlock& b : blocks) {
    const double omega = b.par[2];
    EXPECT_NEAR(b.par[0], 0.0, 1e-10) << "omega = " << omega;
    EXPECT_NEAR(std::fabs(b.par[11]), 2 * M_PI * omega, 1e-8) << "omega = " << omega;
    EXPECT_NEAR(b.par[10], 2 * M_PI, 1e-8) << "omega = " << omega;
  }
  EXPECT_GE(blocks.back().par[2], 0.4);
}

TEST(BridgeScenarios, PeriodDoublingFollowedInTwoParameters) {
  TempTree tree;
  Job job = model_job("period_doubling", "PD", {"a", "q", "b"});
  MeshConstants generation;
  const ProgramRun made = curve_start_at_a_zero(tree, job, 7, &generation);
  if (::testing::Test::HasFailure()) return;

  // The curve in b (principal) and a, the program adding the period: the period doubling stays
  // at a = 0 with the period 2 pi.
  MeshConstants curve = generation;
  curve.k.user_list = {2, 0};
  curve.k.par_min = -2.0, curve.k.par_max = -0.2, curve.k.nmx = 30, curve.k.npr = 1;
  curve.k.ds = 0.1, curve.k.dsmax = 0.2;
  const auto blocks = curve_orbits(tree, job, made, curve);
  ASSERT_GE(blocks.size(), 4u);
  for (const bvp_scenario::SolutionBlock& b : blocks) {
    EXPECT_NEAR(b.par[0], 0.0, 1e-6) << "b = " << b.par[2];
    EXPECT_NEAR(b.par[10], 2 * M_PI, 1e-8) << "b = " << b.par[2];
  }
  EXPECT_GE(blocks.back().par[2], -0.2);
}

// ---------------------------------------------------------------------------------------------
// Travelling waves (IPS 11) and periodic waves (IPS 12): the speed, the period and the diffusion
// coefficient are the FlowSheet parameters that the bridge file names at PAR(9), PAR(10) and
// PAR(14).

TEST(BridgeScenarios, TravellingAndPeriodicWaves) {
  TempTree tree;
  Job job = model_job("wave", "W",
                      {"k", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "speed", "period",
                       "p11", "p12", "p13", "D"});
  Constants waves = steady(1, -1, 1);
  waves.ips = 11;
  waves.user_list = {9, 10};
  job.fort2 = waves.text();
  const ProgramRun steady_run = run(tree, job, pexa_program());
  ASSERT_EQ(steady_run.exit_code, 0) << steady_run.err;
  const std::vector<double> hopf = reference("wave.hopf")[0];
  const auto hb = blocks_of_type(steady_run, 3);
  ASSERT_EQ(hb.size(), 1u) << steady_run.out << steady_run.err;
  EXPECT_NEAR(hb[0].par[9], hopf[0], 1e-7);
  EXPECT_NEAR(hb[0].par[10], hopf[1], 1e-6 * hopf[1]);
  EXPECT_EQ(hb[0].par[14], 2.0);

  job.fort3 = restart_from(steady_run);
  MeshConstants orbit = periodic_from(1, label_of(hb[0]));
  orbit.k.ips = 12;
  orbit.k.user_list = {9, 10};
  orbit.k.nmx = 60;
  orbit.k.dsmax = 0.5;
  const std::vector<std::vector<double>> expected = reference("wave.orbit");
  for (const auto& row : expected) orbit.k.user_zeros.emplace_back(10, row[0]);
  job.fort2 = orbit.text();
  const ProgramRun periodic = run(tree, job, pexa_program());
  EXPECT_EQ(periodic.exit_code, 0) << periodic.err;
  const auto uz = orbits(periodic, -4);
  ASSERT_EQ(uz.size(), expected.size()) << periodic.out << periodic.err;
  for (size_t i = 0; i < uz.size(); ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_NEAR(uz[i].par[9], 0.0, 1e-7);
    EXPECT_NEAR(uz[i].par[10], expected[i][0], 1e-6);
    EXPECT_NEAR(l2_norm(uz[i]), expected[i][1], 1e-6 * expected[i][1]);
    double peak = -1e300;
    for (const auto& u : uz[i].u) peak = std::max(peak, u[0]);
    EXPECT_NEAR(peak, expected[i][2], 1e-3);  // the largest stored value
  }

  // Time steps of u_t = D u_xx + k u - u^3 on the ring of length PAR(10), from the steady state u =
  // 0, which stays.
  MeshConstants steps;
  steps.k.ndim = 1;
  steps.k.ips = 14;
  steps.k.user_list = {13};
  steps.ntst = 10;
  steps.iad = 0;
  steps.k.nmx = 6;
  steps.k.par_max = 100;
  steps.k.ds = 0.1;
  steps.k.dsmax = 0.1;
  steps.k.itnw = 7;
  job.fort2 = steps.text();
  job.fort3 = "";
  const ProgramRun evolution = run(tree, job, pexa_program());
  EXPECT_EQ(evolution.exit_code, 0) << evolution.err;
  const auto profiles = orbits(evolution, 0);
  ASSERT_GE(profiles.size(), 5u) << evolution.out << evolution.err;
  for (size_t i = 0; i < profiles.size(); ++i) {
    EXPECT_NEAR(profiles[i].par[13], 0.1 * static_cast<double>(i), 1e-6);  // DS times 1.0000001
    EXPECT_EQ(profiles[i].par[10], 10.0);
    for (const auto& u : profiles[i].u) EXPECT_LE(std::fabs(u[0]), 1e-12);
  }
}

// ---------------------------------------------------------------------------------------------
// Runs refused before their first point: their messages, and the files of the previous run left as
// they were.

struct Refusal {
  const char* what;
  std::string model;   // fixture model file
  std::string bridge;  // bridge file
  std::string fort2;
  std::string arguments;  // the program's command line
  std::string fort3;
  std::string message;  // a text standard output and standard error hold ("" for none)
  int exit_code;
};

TEST(BridgeScenarios, RefusedRunsLeaveThePreviousFilesAsTheyWere) {
  const std::string no_start = "Error:  the steady state of FlowSheet ";
  const std::string no_start_tail = " was not solved; no start point\n";
  auto ndim = [](int n) {
    Constants k = one_dimensional(1);
    k.ndim = n;
    return k.text();
  };
  Constants restart = one_dimensional(1);
  restart.irs = 5;
  const std::string one = one_dimensional(1).text();
  const Refusal cases[] = {
      {"help", "quadratic", bridge_file("quadratic", "Q", {"p"}), one, "-h", "", "", -1},
      {"help, question mark", "quadratic", bridge_file("quadratic", "Q", {"p"}), one, "'-?'", "",
       "", -1},
      {"no steady state", "no_steady_state", bridge_file("no_steady_state", "N", {"p"}), one, "",
       "", no_start + "N" + no_start_tail, 1},
      {"GuessFile not found", "start_failures", bridge_file("start_failures", "NoGuessFile", {"p"}),
       one, "", "", no_start + "NoGuessFile" + no_start_tail, 1},
      {"overflow at the guess", "start_failures", bridge_file("start_failures", "Overflow", {"p"}),
       one, "", "", no_start + "Overflow" + no_start_tail, 1},
      {"fixed points of a map without restart", "quadratic", bridge_file("quadratic", "Q", {"p"}),
       one_dimensional(-1).text(), "", "",
       "Error:  a FlowSheet gives no fixed point of a map to start from; start "
       "IPS -1 from a "
       "restart label\n",
       1},
      {"NDIM of ten thousand", "brusselator", bridge_file("brusselator", "Brusselator", {"B", "A"}),
       ndim(10000), "", "", "ndim = 10000 differs from number of variable = 2\n", 1},
      {"NDIM of a million", "brusselator", bridge_file("brusselator", "Brusselator", {"B", "A"}),
       ndim(1000000), "", "", "1000000", 1},
      {"bad bridge file", "quadratic", "quadratic Q 37\n", one, "", "",
       "Number of parameters = 37 exceeded the maximum (36)!\n", 1},
      {"syntax error in the model", "broken", bridge_file("broken", "F", {}), one, "", "", "File ",
       1},
      {"fort.2 cut short", "quadratic", bridge_file("quadratic", "Q", {"p"}), "1 1 0 0\n2 0", "",
       "", "", -1},
      {"restart label missing", "quadratic", bridge_file("quadratic", "Q", {"p"}), restart.text(),
       "", "", "", -1},
      {"homoclinic orbit without fort.12", "quadratic", bridge_file("quadratic", "Q", {"p"}),
       [] {
         MeshConstants m = periodic_from(1, 0);
         m.k.ips = 9;
         return m.text();
       }(),
       "", "", "", -1},
  };
  // The files of a previous run, which every refused run must leave as they are.
  TempTree first;
  Job previous = model_job("quadratic", "Q", {"p"});
  Constants steps = one_dimensional(1);
  steps.nmx = 10;
  previous.fort2 = steps.text();
  const ProgramRun before = run(first, previous, pexa_program());
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const std::string previous7 = before.fort7, previous8 = before.fort8, previous9 = before.fort9;
  ASSERT_FALSE(previous7.empty() || previous8.empty() || previous9.empty());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    Job job = model_job(c.model, "-", {});
    job.bridge_file = c.bridge;
    job.fort2 = c.fort2;
    job.fort3 = c.fort3;
    job.arguments = c.arguments;
    job.files = {{"fort.7", previous7}, {"fort.8", previous8}, {"fort.9", previous9}};
    const ProgramRun r = run(tree, job, pexa_program());
    if (c.exit_code >= 0) {
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    }
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(r.fort7 == previous7) << "fort.7 changed";
    EXPECT_TRUE(r.fort8 == previous8) << "fort.8 changed";
    EXPECT_TRUE(r.fort9 == previous9) << "fort.9 changed";
  }
}

TEST(BridgeScenarios, UnitWarningsOfTheModelAreShown) {
  TempTree tree;
  Job job = model_job("unit_warning", "UW", {});
  job.fort2 = one_dimensional(1).text();
  const ProgramRun r = run(tree, job, pexa_program());
  const std::string place = tree.path("job") + "/unit_warning.ktl:10: warning: ";
  const size_t at = r.err.find(place);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("have incompatible units\n", at), std::string::npos) << r.err;
}

}  // namespace
