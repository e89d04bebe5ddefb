// gestconv's byte-order utilities: host-order integers to the order of HTK
// files, on the little-endian hosts the suite serves. Thin over the HTK
// layer's byte reversal; the conversion itself stores values with
// htk::put_be32.
#pragma once

#include <cstdint>

#include "htk/byte_order.h"

// The four bytes of v in reverse order; negative values move bit for bit.
inline int32_t litohtki(int32_t v) {
  return static_cast<int32_t>(htk::reverse_bytes32(static_cast<uint32_t>(v)));
}

// The two bytes of v exchanged; a result of 0x8000 or above is negative.
inline int16_t lstohtks(int16_t v) {
  return static_cast<int16_t>(htk::reverse_bytes16(static_cast<uint16_t>(v)));
}

// The two 16-bit halves of v exchanged, with no sign carried into the lower half.
inline int32_t switchWords(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 16) | (u << 16));
}
