// One declaration of a SUBMODELS, DEVICES, PARAMETERS or VARIABLES section.
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "language/model.h"
#include "language/statement_readers.h"
#include "language/str_stream.h"

namespace KUTA {

namespace {

// Consumes a modifier: its flag when the modifier is allowed here, else the refusal.
void takeModifier(Model& model, StrStream& stream, bool allowed, unsigned flag, const char* refusal,
                  unsigned* flags) {
  // A refused modifier is reported and still consumed, so reading continues with the next token.
  if (allowed) {
    *flags |= flag;
  } else {
    model.addException(makeError(model.getFile(), stream.getLine(), "%s", refusal));
  }
  stream.nextToken();
}

}  // namespace

// declaration := ["outer" | "ext"] ["in"] ["out"] name ["(" expression {"," expression} ")"]
//                ["as" base [attribute-list]] ";"
void Model::readDeclaration(bool isParameter, StrStream& stream) {
  unsigned flags = isParameter ? FLAG_PARAMETER : 0u;
  // 'ext' only adds a warning here; the next test then takes it exactly like 'outer'.
  if (stream.tokenIs("ext")) {
    addException(makeWarning(getFile(), stream.getLine(), "'ext' is obsolete, change it by 'outer'"));
  }
  // 'outer' is accepted only for parameters, while 'in' and 'out' are accepted only for
  // non-parameters.
  if (stream.tokenIs("ext") || stream.tokenIs("outer")) {
    takeModifier(*this, stream, isParameter, FLAG_OUTER, "'outer' valid only for parameters", &flags);
  }
  if (stream.tokenIs("in")) {
    takeModifier(*this, stream, !isParameter, FLAG_IN, "'in' is not valid for parameters", &flags);
  }
  if (stream.tokenIs("out")) {
    takeModifier(*this, stream, !isParameter, FLAG_OUT, "'out' is not valid for parameters", &flags);
  }

  // The unique_ptr frees the declaration if reading throws before addDeclaration takes ownership
  // through release.
  std::unique_ptr<Model> declaration(
      new Model(stream.getToken(), static_cast<int>(flags), getFile(), stream.getLine()));
  stream.nextToken();
  if (stream.tokenIs("(")) {
    stream.nextToken();
    NodeList dimensions;
    for (;;) {
      SmartPtr<StrNode> dimension = readExpression(stream, NODE_EQUATION);
      // A dimension whose expression read as null is dropped, so the stored list can be shorter
      // than the written one.
      if (dimension) dimensions.push_back(dimension);
      if (!stream.tokenIs(",")) break;
      stream.nextToken();
    }
    if (stream.tokenIs(")")) {
      stream.nextToken();
    } else {
      // The missing ')' is reported, but the dimensions already read are still set.
      reportAtToken(*this, stream, "waiting for ')' but found '%s'");
    }
    declaration->setDimensions(dimensions);
  }
  declaration->readBody(stream, true);
  addDeclaration(declaration.release());
}

}  // namespace KUTA
