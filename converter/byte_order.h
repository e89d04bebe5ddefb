// Host order to HTK file order (most significant byte first) for gestconv.
// This is the only place in the converter that reorders bytes.
#pragma once

#include <cstdint>
#include <cstring>

// The four bytes of v in reverse order; negative values move bit for bit.
inline int32_t litohtki(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  u = (u >> 24) | ((u >> 8) & 0x0000FF00u) | ((u << 8) & 0x00FF0000u) | (u << 24);
  return static_cast<int32_t>(u);
}

// The two bytes of v exchanged; a result of 0x8000 or above is negative.
inline int16_t lstohtks(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

// The two 16-bit halves of v exchanged, with no sign carried into the lower half.
inline int32_t switchWords(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 16) | (u << 16));
}

// Stores v most significant byte first.
inline void put_be32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// Stores v most significant byte first.
inline void put_be16(unsigned char* out, uint16_t v) {
  out[0] = static_cast<unsigned char>(v >> 8);
  out[1] = static_cast<unsigned char>(v);
}

// The 32 bits of an IEEE-754 single.
inline uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
