// Which sections each kind of entity accepts in its body.
#include "core/exception.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/text_utils.h"

namespace KUTA {

namespace {

// The message that refuses section code in a body of kind, or null when it is accepted.
const char* refusal(unsigned kind, unsigned code) {
  using M = Model;
  // The tests run in order and the first refusal wins. SPECIFY in an Estimation body therefore
  // gets its own message here, not the general one at the end.
  if ((code == M::SECTION_MINIMIZE || code == M::SECTION_MAXIMIZE) && kind != M::TYPE_OPTIMIZATION) {
    return "cannot use this section here";
  }
  if (code == M::SECTION_FREE && kind != M::TYPE_OPTIMIZATION && kind != M::TYPE_RECONCILIATION) {
    return "cannot use this section here";
  }
  // OPTIONS is refused only in a Model body. Every other kind passes this test.
  if (code == M::SECTION_OPTIONS && kind == M::TYPE_MODEL) return "OPTIONS section cannot be used here";
  if (code == M::SECTION_SPECIFY && kind != M::TYPE_FLOWSHEET) return "SPECIFY section cannot be used here";
  if (code == M::SECTION_DEVICES && kind != M::TYPE_FLOWSHEET) return "DEVICES section cannot be used here";
  if (code == M::SECTION_EXPERIMENTS && kind != M::TYPE_ESTIMATION && kind != M::TYPE_RECONCILIATION) {
    return "DATA section cannot be used here";
  }
  if (code == M::SECTION_ESTIMATE && kind != M::TYPE_ESTIMATION) return "ESTIMATE section cannot be used here";
  if (code == M::SECTION_RECONCILE && kind != M::TYPE_RECONCILIATION) return "RECONCILE section cannot be used here";
  // An Estimation body accepts only OPTIONS, ESTIMATE and the DATA section. Any other code that
  // got past the specific tests above is refused here.
  if (kind == M::TYPE_ESTIMATION && code != M::SECTION_OPTIONS && code != M::SECTION_ESTIMATE &&
      code != M::SECTION_EXPERIMENTS) {
    return "this section cannot be used here";
  }
  if (kind == M::TYPE_RECONCILIATION && code != M::SECTION_OPTIONS && code != M::SECTION_FREE &&
      code != M::SECTION_EXPERIMENTS && code != M::SECTION_RECONCILE) {
    return "this section cannot be used here";
  }
  return nullptr;
}

}  // namespace

// Reports an unclosed context first, then either refuses the section or makes it current. A
// refused section leaves the previous section in force. The section token is consumed either way,
// so reading continues with the next token.
void Model::checkSection(StrStream& stream, unsigned code) {
  if (getOpenContext()) {
    addException(makeError(getFile(), stream.getLine(), "missing 'end' before '%s'", echoed(stream.getToken()).c_str()));
    setOpenContext(nullptr);
  }
  if (const char* message = refusal(getKind(), code)) {
    addException(makeError(getFile(), stream.getLine(), "%s", message));
  } else {
    setSection(static_cast<int>(code));
  }
  stream.nextToken();
}

}  // namespace KUTA
