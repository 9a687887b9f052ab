// One declaration of a SUBMODELS, DEVICES, PARAMETERS or VARIABLES section.
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "language/model.h"
#include "language/statement_readers.h"
#include "language/str_stream.h"

namespace KUTA {

// declaration := ["outer" | "ext"] ["in"] ["out"] name ["(" expression {"," expression} ")"]
//                ["as" base [attribute-list]] ";"
void Model::readDeclaration(bool isParameter, StrStream& stream) {
  unsigned flags = isParameter ? FLAG_PARAMETER : 0u;
  if (stream.tokenIs("ext") || stream.tokenIs("outer")) {
    if (stream.tokenIs("ext")) {
      addException(makeWarning(getFile(), stream.getLine(), "'ext' is obsolete, change it by 'outer'"));
    }
    if (isParameter) {
      flags |= FLAG_OUTER;
    } else {
      addException(makeError(getFile(), stream.getLine(), "'outer' valid only for parameters"));
    }
    stream.nextToken();
  }
  if (stream.tokenIs("in")) {
    if (isParameter) {
      addException(makeError(getFile(), stream.getLine(), "'in' is not valid for parameters"));
    } else {
      flags |= FLAG_IN;
    }
    stream.nextToken();
  }
  if (stream.tokenIs("out")) {
    if (isParameter) {
      addException(makeError(getFile(), stream.getLine(), "'out' is not valid for parameters"));
    } else {
      flags |= FLAG_OUT;
    }
    stream.nextToken();
  }

  std::unique_ptr<Model> declaration(
      new Model(stream.getToken(), static_cast<int>(flags), getFile(), stream.getLine()));
  stream.nextToken();
  if (stream.tokenIs("(")) {
    stream.nextToken();
    NodeList dimensions;
    for (;;) {
      SmartPtr<StrNode> dimension = readExpression(stream, NODE_EQUATION);
      if (dimension) dimensions.push_back(dimension);
      if (!stream.tokenIs(",")) break;
      stream.nextToken();
    }
    if (stream.tokenIs(")")) {
      stream.nextToken();
    } else {
      reportAtToken(*this, stream, "waiting for ')' but found '%s'");
    }
    declaration->setDimensions(dimensions);
  }
  declaration->readBody(stream, true);
  addDeclaration(declaration.release());
}

}  // namespace KUTA
