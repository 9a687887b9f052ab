// The process-wide index base of the multidimensional arrays.
#ifndef CORE_MD_BASE_H
#define CORE_MD_BASE_H

namespace MDArray {

// Index values of every array dimension are written in base coordinates: the first
// position of a dimension is numbered with the index base. The base is 0 when the
// process starts; the workspace sets it to 1 when it is constructed, so the modelling
// language counts from 1. Readers never cache it: every conversion between index values
// and positions reads it anew. A plain integer of the engine thread, without a lock.
void setBase(int base);
int getBase();

}  // namespace MDArray

#endif
