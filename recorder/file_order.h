// Library-internal: the fused copy of a frame into file byte order.
#pragma once

#include <cstddef>

// Copies count floats from src to dst with the bytes of each reversed, in one
// pass. dst and src do not overlap.
void copy_to_file_order(float* dst, const float* src, std::size_t count);
