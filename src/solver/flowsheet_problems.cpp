// The problem objects of a FlowSheet: the consistency check (the main DAE, the
// degrees-of-freedom report, the index analysis of a dynamic FlowSheet and the problems
// that the solvers use), the DAEs made on request and their deletion; the FlowSheet as
// host of the structural analyses. These FlowSheet members live beside the problem objects
// they build, so that the flowsheet folder needs none of the solver's headers.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/trace.h"
#include "solver/dae.h"
#include "solver/dae_analysis.h"
#include "solver/dae_state_space.h"
#include "solver/dae_vertex.h"
#include "solver/nla.h"
#include "solver/nla_analysis.h"

namespace KUTA {

// The vertices of one structural analysis, deleted with it. The state vertices are among
// the variable vertices.
struct FlowSheet::Graph {
  std::vector<DAEVertex*> variables;
  std::vector<DAEVertex*> equations;
  // states is not deleted below because its vertices are also in variables; deleting them there
  // too would free them twice.
  std::vector<DAEVertex*> states;
  // Both are filled by reduceIndex; makeIntegrationDAE reads entry index-1 and makeStateEquations
  // the first entry, each as a bound on the vertices' index values.
  std::vector<int> variableCounts;
  std::vector<int> equationCounts;
  int index = 0;

  Graph() = default;
  // Copying is disabled because the destructor deletes the vertices, so two copies would delete
  // them twice.
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  ~Graph() {
    for (DAEVertex* v : variables) delete v;
    for (DAEVertex* e : equations) delete e;
  }
};

namespace {

int count(size_t n) { return static_cast<int>(n); }

// The vertex two steps up the derivative chain, or one when only one is left.
DAEVertex* upTwo(DAEVertex* v) { return v->derivative->derivative ? v->derivative->derivative : v->derivative; }

}  // namespace

std::string FlowSheet::analysisName() const { return getModel()->getName(); }

File* FlowSheet::analysisFile() const { return getModel()->getFile(); }

int FlowSheet::analysisLine() const { return getModel()->getLine(); }

std::string FlowSheet::nodeText(EqNode* node) const {
  // A null node gives an empty string and never reaches str.
  if (!node) return std::string();
  return const_cast<FlowSheet*>(this)->str(node);
}

void FlowSheet::addError(const char* format, const std::string& text) {
  const std::string name = text.empty() ? getModel()->getName() : text;
  addException(makeError(getModel()->getFile(), getModel()->getLine(), format, name.c_str()));
}

void FlowSheet::addWarning(const char* format, const std::string& text) {
  addException(makeWarning(getModel()->getFile(), getModel()->getLine(), format, text.c_str()));
}

template <class T>
bool FlowSheet::readOption(const char* name, T& value) {
  const boost::any held = getAttributeValue(name);
  // The pointer form of any_cast gives null unless the held type is exactly T, so an option stored
  // as an int read as bool fails; value is then left unchanged.
  if (const T* v = boost::any_cast<T>(&held)) {
    value = *v;
    return true;
  }
  addError("option '%s' has the wrong type", name);
  return false;
}

NLA* FlowSheet::newNLA(bool withDerivatives) {
  NLA* nla = new NLA(this, withDerivatives);
  // The NLA keeps pointers to these FlowSheet members, so they must live as long as the NLA.
  nla->setCalcCalls(&calcCalls_);
  nla->setConditionals(&conditionalNodes_);
  return nla;
}

void FlowSheet::deleteProblems() {
  // integrationDAE_ may be dae_ itself and nla_ may be reinitNLA_, so an alias is deleted only
  // once; the pointers are then nulled, so checkConsistency, which stops while dae_ is set, can
  // build everything again.
  if (integrationDAE_ != dae_) delete integrationDAE_;
  delete dae_;
  for (DAE* dae : createdDAEs_) delete dae;
  createdDAEs_.clear();
  if (nla_ != reinitNLA_) delete nla_;
  delete reinitNLA_;
  integrationDAE_ = nullptr;
  dae_ = nullptr;
  nla_ = nullptr;
  reinitNLA_ = nullptr;
  // dae_ was given variableIndex_.data() through setIndex, so the array is cleared only after dae_
  // is gone.
  variableIndex_.clear();
}

DAE* FlowSheet::createDAE() {
  DAE* dae = new DAE(time_.get(), this);
  // Keeping it in createdDAEs_ makes deleteProblems free it and syncTrees and recompileProblems
  // cover it; unlike dae_ it is compiled here at once.
  createdDAEs_.push_back(dae);
  dae->addVariables(variables_.data(), variables_.data() + variables_.size());
  dae->addEquations(equations_.data(), equations_.data() + equations_.size());
  dae->setCalcCalls(&calcCalls_);
  dae->setConditionals(conditionalNodes_);
  dae->compile();
  return dae;
}

void FlowSheet::syncTrees(EqTape* extra) {
  // Usually nothing is stale: then nothing is allocated.
  auto isStale = [](EqTape* tape) { return tape && tape->stale(); };
  bool any = isStale(extra);
  for (DAE* dae : {dae_, integrationDAE_}) any = any || (dae && isStale(dae->tape()));
  for (DAE* dae : createdDAEs_) any = any || isStale(dae->tape());
  for (NLA* nla : {nla_, reinitNLA_}) any = any || (nla && isStale(nla->tape()));
  // The first pass only checks, so the common case allocates nothing; the second pass drops
  // repeats because two problems can share one tape, as when integrationDAE_ is dae_.
  if (!any) return;
  std::vector<EqTape*> tapes;
  auto add = [&tapes](EqTape* tape) {
    if (tape && tape->stale() && std::find(tapes.begin(), tapes.end(), tape) == tapes.end()) tapes.push_back(tape);
  };
  add(extra);
  for (DAE* dae : {dae_, integrationDAE_}) add(dae ? dae->tape() : nullptr);
  for (DAE* dae : createdDAEs_) add(dae->tape());
  for (NLA* nla : {nla_, reinitNLA_}) add(nla ? nla->tape() : nullptr);
  // Tapes write back in ascending stamp order, so a tape with a higher stamp writes last.
  std::sort(tapes.begin(), tapes.end(), [](EqTape* a, EqTape* b) { return a->stamp() < b->stamp(); });
  for (EqTape* tape : tapes) tape->writeBackAll();
}

void FlowSheet::recompileProblems() {
  // Stale tapes are written back before any problem recompiles from its trees.
  syncTrees();
  for (DAE* dae : {dae_, integrationDAE_}) {
    if (dae) dae->recompile();
  }
  for (DAE* dae : createdDAEs_) dae->recompile();
  for (NLA* nla : {nla_, reinitNLA_}) {
    if (nla) nla->recompile();
  }
}

void FlowSheet::compileProblems() {
  // The DAEs from createDAE are not here, since createDAE compiles each one itself.
  if (hasErrors()) return;
  for (DAE* dae : {dae_, integrationDAE_}) {
    if (dae) dae->compile();
  }
  for (NLA* nla : {nla_, reinitNLA_}) {
    if (nla) nla->compile();
  }
}

DAEStateSpace* FlowSheet::createDAEStateSpace() {
  syncTrees();
  // This problem is built over dae_, takes the specifications as inputs rather than equations and
  // gets no derivative variables.
  DAEStateSpace* dae = new DAEStateSpace(time_.get(), this, dae_);
  dae->addVariables(variables_.data(), variables_.data() + variables_.size());
  dae->addEquations(equations_.data(), equations_.data() + equations_.size());
  dae->addInputs(specifications_.data(), specifications_.data() + specifications_.size());
  return dae;
}

void FlowSheet::checkConsistency(std::ostream& out) {
  if (!isExpanded()) expand();
  // A set dae_ means the check already ran, so it runs once until deleteProblems.
  if (hasErrors() || dae_) return;

  dae_ = new DAE(time_.get(), this);
  dae_->addVariables(variables_.data(), variables_.data() + variables_.size());
  dae_->addEquations(equations_.data(), equations_.data() + equations_.size());
  // The specifications count as equations of dae_, so ne includes them; for 10 variables, 8
  // equations and 1 specification, ne is 9, one degree of freedom, and the error says "more
  // variables(10) than equations(9)".
  dae_->addEquations(specifications_.data(), specifications_.data() + specifications_.size());
  dae_->setCalcCalls(&calcCalls_);
  dae_->setConditionals(conditionalNodes_);

  const int nv = dae_->numberOfVariables();
  const int ne = dae_->numberOfEquations();
  const int neq = count(equations_.size());
  const int nspec = count(specifications_.size());
  out << "Number of variables:  " << nv << "\nNumber of equations:  " << neq << "\nNumber of specifications:  " << nspec
      << "\nDegrees of freedom: " << nv - ne << std::endl;
  if (neq + nspec == 0) {
    addError("FlowSheet '%s' contains no equation");
    return;
  }
  // The mismatch is recorded but the steps below still run; the dynamic path then stops at its
  // hasErrors check after reduceIndex, and compileProblems compiles nothing.
  if (nv != ne) {
    out << "The number of variables and equations does not match!\n";
    const std::string text = ne < nv ? "system has more variables(" + std::to_string(nv) + ") than equations(" +
                                           std::to_string(ne) + ")"
                                     : "system has more equations(" + std::to_string(ne) + ") than variables(" +
                                           std::to_string(nv) + ")";
    addError("%s", text);
  }

  bool dynamic = false;
  if (!readOption("Dynamic", dynamic)) return;
  if (dynamic) {
    if (!checkDynamic(out)) return;
  } else {
    // A static sheet gets an NLA without derivatives over the same equations and specifications as
    // dae_.
    nla_ = newNLA(false);
    nla_->addVariables(variables_.data(), variables_.data() + variables_.size());
    nla_->addEquations(equations_.data(), equations_.data() + equations_.size());
    nla_->addEquations(specifications_.data(), specifications_.data() + specifications_.size());
  }
  // On the dynamic path nla_ was set by checkDynamic, so the same check applies to its
  // initial-condition problem.
  checkInitialConditions();
  compileProblems();
}

void FlowSheet::checkInitialConditions() {
  if (!nla_) return;
  Graph graph;
  NLAAnalysis analysis(this);
  analysis.buildGraph(graph.variables, graph.equations, nla_);
  // A failed matching lists the positions of unmatched variables on std::cout, not on out.
  if (!analysis.checkMatching(graph.variables, graph.equations)) {
    addError("initial condition is structurally singular");
    std::cout << "Variables not connected:";
    for (size_t i = 0; i < graph.variables.size(); ++i) {
      if (!graph.variables[i]->match) std::cout << ' ' << i;
    }
    std::cout << std::endl;
    return;
  }
  // With a complete matching and no more equations than variables there is nothing to drop;
  // otherwise the unmatched equations are surplus, e.g. 5 variables, 6 equations, one unmatched:
  // one warning and an NLA of 5 equations.
  if (graph.equations.size() <= graph.variables.size()) return;

  NLA* rebuilt = newNLA(true);
  rebuilt->addVariables(variables_.data(), variables_.data() + variables_.size());
  rebuilt->addSmartVariables(derivativeVariables_.data(), derivativeVariables_.data() + derivativeVariables_.size());
  for (DAEVertex* e : graph.equations) {
    if (e->match) {
      rebuilt->addEquation(e->node);
    } else {
      addWarning("Ignored initial condition '%s'", nodeText(e->node));
    }
  }
  // When nla_ is reinitNLA_ it stays alive as reinitNLA_ and only nla_ is replaced.
  if (nla_ != reinitNLA_) delete nla_;
  nla_ = rebuilt;
}

bool FlowSheet::checkDynamic(std::ostream& out) {
  const int nv = dae_->numberOfVariables();
  const int neq = count(equations_.size());
  const int nspec = count(specifications_.size());
  const int nic = count(initialConditions_.size());

  Graph graph;
  DAEAnalysis analysis(this);
  analysis.buildGraph(graph.variables, graph.equations, graph.states, dae_);
  analysis.reduceIndex(graph.variables, graph.equations, &graph.index, graph.variableCounts, graph.equationCounts);
  if (hasErrors()) return false;

  const int nVertices = count(graph.variables.size());
  const int nEquations = count(graph.equations.size());
  out << "Structural differential index: " << graph.index << "\n";
  if (graph.index > 0) {
    out << "Extra Equations:    " << nEquations - neq - nspec << "\nExtra Variables:    " << nVertices - 2 * nv << "\n";
  }
  // The free values are the vertices minus the equations; for 12 and 10 that is 2, so 1 initial
  // condition is an error and 3 only a warning.
  const int freedom = nVertices - nEquations;
  out << "Dynamic degrees of freedom:  " << freedom << std::endl;

  std::string initialFile;
  if (!readOption("InitialFile", initialFile)) return false;
  // With an initial file the number of initial conditions is not checked.
  if (initialFile.empty()) {
    out << "Number of initial Conditions: " << nic << std::endl;
    if (freedom > nic) {
      addError("FlowSheet '%s' has missing initial conditions");
      return false;
    }
    if (freedom < nic) addWarning("FlowSheet '%s' has too many initial conditions", getModel()->getName());
  }
  std::string mode;
  if (!readOption("Integration", mode)) return false;

  makeDerivativeVariables(graph, nv);
  if (graph.index > 1) {
    variableIndex_.assign(static_cast<size_t>(nv), 0);
    // Each variable's index is graph.index minus the derivative vertices above its first one that
    // have a derivative themselves: at index 3 a chain x, x', x'' gives 2, and a variable without
    // a derivative gives 3.
    for (int i = 0; i < nv; ++i) {
      int above = 0;
      for (DAEVertex* d = graph.variables[static_cast<size_t>(i)]->derivative; d && d->derivative; d = d->derivative) {
        ++above;
      }
      variableIndex_[static_cast<size_t>(i)] = graph.index - above;
    }
    dae_->setIndex(graph.index, variableIndex_.data());
  }
  // Only the first neq + nspec equation vertices start chains; the others are their derivatives,
  // reached along them.
  if (!makeDifferentiatedEquations(graph, neq + nspec)) return false;
  if (!makeIntegrationDAE(graph, mode, nv)) return false;
  if (!makeStateEquations(graph)) return false;

  // reinitNLA_ holds the state equations but no initial conditions; the nla_ built below holds the
  // initial conditions instead.
  reinitNLA_ = newNLA(true);
  reinitNLA_->addVariables(variables_.data(), variables_.data() + variables_.size());
  reinitNLA_->addSmartVariables(derivativeVariables_.data(), derivativeVariables_.data() + derivativeVariables_.size());
  reinitNLA_->addEquations(equations_.data(), equations_.data() + equations_.size());
  reinitNLA_->addEquations(specifications_.data(), specifications_.data() + specifications_.size());
  reinitNLA_->addSmartEquations(differentiatedEquations_.data(),
                                differentiatedEquations_.data() + differentiatedEquations_.size());
  reinitNLA_->addSmartEquations(derivativeDefinitions_.data(),
                                derivativeDefinitions_.data() + derivativeDefinitions_.size());
  reinitNLA_->addSmartEquations(stateEquations_.data(), stateEquations_.data() + stateEquations_.size());

  if (!initialFile.empty()) {
    // With an initial file nla_ aliases reinitNLA_, the case that deleteProblems and
    // checkInitialConditions guard against.
    nla_ = reinitNLA_;
    return true;
  }
  nla_ = newNLA(true);
  nla_->addVariables(variables_.data(), variables_.data() + variables_.size());
  nla_->addSmartVariables(derivativeVariables_.data(), derivativeVariables_.data() + derivativeVariables_.size());
  nla_->addEquations(equations_.data(), equations_.data() + equations_.size());
  nla_->addEquations(specifications_.data(), specifications_.data() + specifications_.size());
  nla_->addSmartEquations(differentiatedEquations_.data(),
                          differentiatedEquations_.data() + differentiatedEquations_.size());
  nla_->addSmartEquations(derivativeDefinitions_.data(), derivativeDefinitions_.data() + derivativeDefinitions_.size());
  nla_->addEquations(initialConditions_.data(), initialConditions_.data() + initialConditions_.size());
  return true;
}

// Second and higher derivatives get nodes: the right child of a derivative node p stands
// for p's time derivative. Below the top of a chain that is a new variable w (whose own
// derivative node serves the next level); at the top it is the derivative node of a new
// variable v defined by v = p.
void FlowSheet::makeDerivativeVariables(Graph& graph, int nv) {
  for (int i = 0; i < nv; ++i) {
    // The walk starts at the second derivative and stops at the first vertex that already has a
    // node.
    DAEVertex* first = graph.variables[static_cast<size_t>(i)]->derivative;
    DAEVertex* c = first ? first->derivative : nullptr;
    while (c && !c->node) {
      // p is the node of c's origin vertex; its right child is set to c's node.
      EqNode* p = c->origin->node;
      // For x, x', x'', x''' the vertex x'' gets w, x''' gets w's derivative node and c moves on
      // to x''''s derivative, which ends the walk; for x, x', x'' the top x'' gets v's derivative
      // node with v = p.
      if (c->derivative) {
        SmartPtr<VarNode> w = VarNode::makeVariable();
        p->setRight(w.get());
        c->node = p->rightNode();
        derivativeVariables_.push_back(w);
        c->derivative->node = w->getDerivative();
        c = c->derivative->derivative;
      } else {
        SmartPtr<VarNode> v = VarNode::makeVariable();
        derivativeVariables_.push_back(v);
        derivativeDefinitions_.push_back(new EqNode(NODE_EQUATION, v.get(), p));
        c->node = v->getDerivative();
        p->setRight(c->node);
        break;
      }
    }
  }
}

// The time derivative of every equation that the index reduction differentiated, up its
// chain: symbolic, or a NODE_DIFF node over an equation with a plug-in call, which the
// NLA evaluates from the equation's partial derivatives (and which cannot be
// differentiated again).
bool FlowSheet::makeDifferentiatedEquations(Graph& graph, int count) {
  // The reserve counts the equation vertices beyond the first count, the most this loop can add.
  differentiatedEquations_.reserve(graph.equations.size() - static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    DAEVertex* c = graph.equations[static_cast<size_t>(k)];
    if (!c->derivative) continue;
    for (;;) {
      SmartPtr<EqNode> derivative;
      // A plug-in call cannot be differentiated symbolically, so a NODE_DIFF node stands for its
      // derivative.
      const bool numeric = hasPluginCall(c->node);
      if (numeric) {
        derivative = new EqNode(NODE_DIFF, c->node, nullptr);
      } else {
        try {
          // diff reports failure by throwing a string or an EqNodeException; either one becomes an
          // error and stops the whole pass.
          derivative = diff(c->node);
        } catch (const std::string& text) {
          addError("%s", text);
          return false;
        } catch (const EqNodeException& e) {
          addError("%s", e.what());
          return false;
        }
      }
      differentiatedEquations_.push_back(derivative);
      // The next pass differentiates this new node, so for e, e', e'' the node of e'' is the
      // derivative of e'.
      c->derivative->node = derivative.get();
      c = c->derivative;
      if (!c->derivative) break;
      if (numeric) {
        // The first numeric derivative is already stored when this error is raised.
        addError("FlowSheet '%s' requires high order derivatives of external routines");
        return false;
      }
    }
  }
  return true;
}

bool FlowSheet::makeIntegrationDAE(Graph& graph, const std::string& mode, int nv) {
  // Any mode other than "original" and "index0" takes the index-1 form below when the index is
  // above 0, and the "original" form at index 0.
  if (mode == "original" || (mode != "index0" && graph.index == 0)) {
    integrationDAE_ = dae_;
    return true;
  }
  DAE* dae = new DAE(time_.get(), this);
  integrationDAE_ = dae;
  dae->setCalcCalls(&calcCalls_);
  dae->setConditionals(conditionalNodes_);
  if (mode == "index0") {
    dae->addVariables(variables_.data(), variables_.data() + variables_.size());
    dae->addSmartVariables(derivativeVariables_.data(), derivativeVariables_.data() + derivativeVariables_.size());
    for (int i = 0; i < nv; ++i) {
      DAEVertex* v = graph.variables[static_cast<size_t>(i)];
      // m is the match of the variable's first derivative, or of the variable itself when it has
      // none.
      if (v->derivative) v = v->derivative;
      DAEVertex* m = v->match;
      if (!m) {
        addError("FlowSheet '%s' is structurally singular");
        return false;
      }
      EqNode* equation = nullptr;
      // When m is a differentiated equation, an original equation next to v that is matched to an
      // original variable is used instead.
      if (m->origin) {
        for (DAEVertex* a : v->adjacency) {
          if (!a->origin && a->match && !a->match->origin) {
            equation = a->node;
            break;
          }
        }
      }
      dae->addEquation(equation ? equation : m->node);
      // The walk goes up two at a time: from x' a chain up to x''' adds the match of x''', and a
      // chain up to x'' adds that of x''.
      for (DAEVertex* w = v; w->derivative;) {
        w = upTwo(w);
        if (!w->match) {
          addError("FlowSheet '%s' is structurally singular");
          return false;
        }
        dae->addEquation(w->match->node);
      }
    }
    return true;
  }
  // The index-1 form: the vertices and equations of the matching before the last
  // differentiation.
  const int z = graph.variableCounts[static_cast<size_t>(graph.index - 1)];
  const int y = graph.equationCounts[static_cast<size_t>(graph.index - 1)];
  for (int i = 0; i < nv; ++i) {
    DAEVertex* v = graph.variables[static_cast<size_t>(i)];
    while (v && v->index < z) {
      dae->addVariable(v->node);
      DAEVertex* d = v->derivative;
      // The derivative's match is used only when both lie below the bounds of the earlier step;
      // otherwise the variable's own match is used.
      if (d && d->index < z && d->match && d->match->index < y) {
        dae->addEquation(d->match->node);
      } else if (v->match) {
        dae->addEquation(v->match->node);
      } else {
        addError("FlowSheet '%s' is structurally singular");
        return false;
      }
      v = d ? d->derivative : nullptr;
    }
  }
  trace(10, "Index1 neqs: %d\n", dae->numberOfEquations());
  trace(10, "Index1 nvars: %d\n", dae->numberOfVariables());
  return true;
}

// A state whose derivative no differentiated equation determines is held at a constant
// during re-initialisation: the equation x = c, c set by copyStateValues.
bool FlowSheet::makeStateEquations(Graph& graph) {
  // Equation vertices with index values below first are those whose matches do not count as
  // determining a state's derivative.
  const int first = graph.equationCounts.empty() ? 0 : graph.equationCounts.front();
  for (DAEVertex* s : graph.states) {
    // An unmatched state always gets an equation; a matched one gets it only when its derivative's
    // match lies below first.
    bool add = !s->match;
    if (!add) {
      DAEVertex* m = s->derivative ? s->derivative->match : nullptr;
      if (!m) {
        addError("FlowSheet '%s' is structurally singular");
        return false;
      }
      add = m->index < first;
    }
    if (add) {
      stateEquations_.push_back(new EqNode(NODE_EQUATION, s->node, EqNode::makeReal(0.0).get()));
      trace(10, "State added: %s\n", nodeText(s->node).c_str());
    } else {
      trace(10, "Candidate: %s\n", nodeText(s->node).c_str());
    }
  }
  return true;
}

}  // namespace KUTA
