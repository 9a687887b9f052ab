// The case labels of a switch and the check of a text against a Switcher's valid values.
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "language/model.h"
#include "language/statement_readers.h"
#include "language/str_stream.h"
#include "language/text_utils.h"

namespace KUTA {

// case := "case" "text" ":"
void Model::readCase(StrStream& stream, Model* switcher, bool first) {
  if (!stream.tokenIs("case")) {
    reportAtToken(*this, stream, "expecting 'case' but found '%s'");
    return;
  }
  Model* open = openContext_;
  Model* enclosing = first ? open : (open ? open->getParent() : nullptr);
  Model* context = new Model("case", enclosing, static_cast<int>(TYPE_CASE), getFile(), stream.getLine());
  context->base_ = switcher;
  stream.nextToken();
  if (first || !open) {
    (open ? open : this)->addContext(context);
  } else {
    open->setNext(context);
  }
  openContext_ = context;

  if (stream.getKind() != StrStream::TOKEN_STRING || atEndOfText(stream)) {
    reportAtToken(*this, stream, "waiting for a Text but found '%s'");
    return;
  }
  std::string text = stream.getToken();
  unquote(text);
  context->setName(text);
  stream.nextToken();
  checkSwitchValue(switcher, text, stream);
  if (stream.tokenIs(":")) {
    stream.nextToken();
  } else {
    reportAtToken(*this, stream, "expecting ':' but found '%s'");
  }
}

namespace {

// The Valid list of a Switcher (or of a model derived from one); null when there is none.
const std::vector<std::string>* validList(const Model* switcher, boost::any& holder) {
  const Model* valid = switcher->getAttribute("Valid");
  if (!valid) return nullptr;
  holder = valid->getValue();
  return boost::any_cast<std::vector<std::string>>(&holder);
}

}  // namespace

void Model::checkSwitchValue(Model* switcher, const std::string& text, StrStream& stream) {
  if (!switcher) return;
  boost::any holder;
  // A model without a Valid list is no Switcher and has been reported as such already.
  if (!validList(switcher, holder)) return;
  if (switcher->getValidIndex(text) != -1) return;
  addException(makeError(getFile(), stream.getLine(), "'%s' is not a valid switch for '%s'", echoed(text).c_str(),
                         switcher->getNameCStr()));
}

int Model::getValidIndex(const std::string& text) const {
  boost::any holder;
  const std::vector<std::string>* valid = validList(this, holder);
  if (!valid) return -1;
  for (std::size_t i = 0; i < valid->size(); ++i) {
    if ((*valid)[i] == text) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace KUTA
