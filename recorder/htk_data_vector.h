// framekeep's header record and byte swapping. A capture program links the
// static library framekeep and uses these through the frame stores of
// frame_store.h; the fields are open to it, as the capture program may read
// the header of the example last written.
#pragma once

#include <cstdint>

// Exchanges the bytes a and b in place. a and b must be two different bytes:
// passing one byte twice clears it.
void swap2(unsigned char& a, unsigned char& b);

// Reverses, in place, the bytes of the value that starts at value: width 2
// or 4. Any other width leaves the bytes as they are, silently.
void swap(unsigned char* value, unsigned int width);

// The four fields of an HTK parameter file header, each in host order and,
// directly behind it, in file order (its bytes reversed: big-endian on the
// little-endian hosts the library serves). Whoever changes a host field
// assigns it to its file-order copy and reverses that with swap. Owns
// nothing; used by one caller at a time.
class HTKDataVector {
 public:
  // All eight fields 0.
  HTKDataVector();
  // Both copies of every field from the host-order values given.
  HTKDataVector(uint32_t nSamples, uint32_t sampPeriod, uint16_t sampSize, uint16_t parmKind);

  uint32_t nSamples;      // samples (frames) in the file; the writers set it
  uint32_t nSamplesBE;    // nSamples in file order
  uint32_t sampPeriod;    // sample period in units of 100 ns
  uint32_t sampPeriodBE;  // sampPeriod in file order
  uint16_t sampSize;      // bytes in one sample
  uint16_t sampSizeBE;    // sampSize in file order
  uint16_t parmKind;      // HTK parameter kind: 9, USER
  uint16_t parmKindBE;    // parmKind in file order
};
