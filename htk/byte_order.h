// Byte order of the HTK files: every number is stored most significant byte
// first. The helpers are named by direction: put_ stores a host value into
// file bytes, get_ takes one out. This is the only place in the suite that
// knows how bytes are reordered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace htk {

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

// The value of four bytes stored most significant first.
inline uint32_t get_be32(const unsigned char* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

// The value of two bytes stored most significant first.
inline uint16_t get_be16(const unsigned char* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

// The 32 bits of an IEEE-754 single.
inline uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The IEEE-754 single whose 32 bits are u.
inline float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Stores a float as a sample value: its 32 bits, most significant byte first.
inline void put_be_float(unsigned char* out, float f) { put_be32(out, float_bits(f)); }

// The float of a sample value stored most significant byte first.
inline float get_be_float(const unsigned char* in) { return bits_float(get_be32(in)); }

// The four bytes of u in reverse order, whatever the host's order.
inline uint32_t reverse_bytes32(uint32_t u) {
  return (u >> 24) | ((u >> 8) & 0x0000FF00u) | ((u << 8) & 0x00FF0000u) | (u << 24);
}

// The two bytes of u exchanged.
inline uint16_t reverse_bytes16(uint16_t u) {
  return static_cast<uint16_t>((u >> 8) | (u << 8));
}

// A byte-reversing copy: count 4-byte values from src to dst.
using ReverseCopyFunction = void (*)(void* dst, const void* src, std::size_t count);

namespace detail {
// The fastest variant this processor runs, chosen once when the program is
// loaded (a caller that runs before that makes the choice itself).
extern std::atomic<ReverseCopyFunction> gReverseCopy;
}  // namespace detail

// Copies count 4-byte values from src to dst with the bytes of each
// reversed, in one pass: host floats to file order on a little-endian host,
// and back. dst and src do not overlap. One call through a plain function
// pointer, with no check of its own.
inline void copy_reversed32(void* dst, const void* src, std::size_t count) {
  detail::gReverseCopy.load(std::memory_order_relaxed)(dst, src, count);
}

// One variant of copy_reversed32, for tests that check every variant the
// build contains, whichever one this processor would pick.
struct ReverseCopyVariant {
  const char* name;
  ReverseCopyFunction copy;
  bool (*runs_here)();
};

// The variants built in, the plain one first; never empty.
const ReverseCopyVariant* reverse_copy_variants(std::size_t* count);

}  // namespace htk
