// The process-wide index base of the multidimensional arrays.
#include "core/md_base.h"

namespace MDArray {

namespace {
int indexBase = 0;
}  // namespace

void setBase(int base) { indexBase = base; }

int getBase() { return indexBase; }

}  // namespace MDArray
