// The HTK file layouts that every writer of the suite produces: the 12-byte
// parameter file header, the suffixes, and the values each writer fixes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace htk {

// Parameter file header: nSamples (4), sampPeriod (4), sampSize (2),
// parmKind (2), all big-endian, then the samples with nothing between them.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kOffsetNSamples = 0;
constexpr std::size_t kOffsetSampPeriod = 4;
constexpr std::size_t kOffsetSampSize = 8;
constexpr std::size_t kOffsetParmKind = 10;
static_assert(kOffsetSampPeriod == kOffsetNSamples + 4, "nSamples is 4 bytes");
static_assert(kOffsetSampSize == kOffsetSampPeriod + 4, "sampPeriod is 4 bytes");
static_assert(kOffsetParmKind == kOffsetSampSize + 2, "sampSize is 2 bytes");
static_assert(kHeaderBytes == kOffsetParmKind + 2, "parmKind is 2 bytes");

// HTK's USER parameter kind, with no qualifiers: the kind of every file.
constexpr uint16_t kParmKindUser = 9;

constexpr const char kParamSuffix[] = ".ext";
constexpr const char kLabelSuffix[] = ".lab";

// gestconv writes 16 values of each 18-value row, 4 bytes each.
constexpr int kValuesPerRow = 18;
constexpr int kValuesPerSample = 16;
constexpr int kGestconvSampSize = kValuesPerSample * 4;
static_assert(kGestconvSampSize == 64, "gestconv samples are 64 bytes");

// The live recorder: one frame of 29.97 frames per second video, in 100 ns.
constexpr uint32_t kFramePeriod = 333667;
// 4 x vecSize must fit the 16-bit sampSize.
constexpr uint32_t kMaxVecSize = 16383;
static_assert(4u * kMaxVecSize <= 0xFFFFu, "sampSize is 16 bits");
// The most frames whose end time N x kFramePeriod fits 32 bits.
constexpr uint32_t kMaxFramesIn32BitTime = 12872;
static_assert(uint64_t{kMaxFramesIn32BitTime} * kFramePeriod <= 0xFFFFFFFFu &&
                  uint64_t{kMaxFramesIn32BitTime + 1} * kFramePeriod > 0xFFFFFFFFu,
              "12872 frames is the 32-bit limit");

// Label names of the recorder's two gesture classes.
constexpr const char kLineupLabel[] = "lineup";  // class 0
constexpr const char kOtherLabel[] = "other";    // class 1

}  // namespace htk
