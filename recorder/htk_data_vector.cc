// The library's own byte swapping: swap and swap2, as its interface gives
// them. Frames and the label line go through the shared HTK layer.
#include "recorder/htk_data_vector.h"

void swap2(unsigned char& a, unsigned char& b) {
  a ^= b;
  b ^= a;
  a ^= b;
}

void swap(unsigned char* value, unsigned int width) {
  if (width == 2) {
    swap2(value[0], value[1]);
  } else if (width == 4) {
    swap2(value[0], value[3]);
    swap2(value[1], value[2]);
  }
}

HTKDataVector::HTKDataVector()
    : nSamples(0), nSamplesBE(0), sampPeriod(0), sampPeriodBE(0),
      sampSize(0), sampSizeBE(0), parmKind(0), parmKindBE(0) {}

HTKDataVector::HTKDataVector(uint32_t nSamples_, uint32_t sampPeriod_, uint16_t sampSize_,
                             uint16_t parmKind_)
    : nSamples(nSamples_), nSamplesBE(nSamples_), sampPeriod(sampPeriod_),
      sampPeriodBE(sampPeriod_), sampSize(sampSize_), sampSizeBE(sampSize_),
      parmKind(parmKind_), parmKindBE(parmKind_) {
  swap(reinterpret_cast<unsigned char*>(&nSamplesBE), 4);
  swap(reinterpret_cast<unsigned char*>(&sampPeriodBE), 4);
  swap(reinterpret_cast<unsigned char*>(&sampSizeBE), 2);
  swap(reinterpret_cast<unsigned char*>(&parmKindBE), 2);
}
