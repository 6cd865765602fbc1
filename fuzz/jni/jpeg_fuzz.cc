// Fuzz target: JPEG bytes through the decoders of the face imaging library's
// natives, with the size checks the natives apply.
//
// Input: 4 control bytes, then the JPEG bytes.
//   u8 member       0 the memory decoder (jniInitWithBuffer): the byte count
//                   is the JPEG's exact length;
//                   1 the file decoder (jniInit);
//                   2 the header query, then the decoder into a caller's
//                   array (jniGetJpegInfo, jniGetYuv) whose size the caller
//                   took from the header and moved by the adjust byte;
//                   3 the decoder into an array of the adjust byte x 64
//                   bytes, without asking the header first
//   u8 orientation  index into kOrientations
//   i8 adjust       see member
//   u8 encode       bit 0: a decoded image is encoded again into a buffer of
//                   (encode >> 1) x 97 bytes, as jniGetProcessedJpegData
//                   does (quality from the adjust byte)
//
// Checks: a decoder that succeeds describes a buffer of exactly the bytes it
// made (format, even width, sizes swapped for a turned image); one that fails
// leaves no buffer; nothing is written past a caller's array or the encoder's
// output.
//
// A few hundred bytes of arithmetic-coded data can describe an image of a
// thousand megapixels, which the decoders then decode in full (up to their
// 2 GB limit): legitimate work, but seconds of it. So a header whose decoded
// image would need more than kDecodeBudget bytes (and no more than the
// decoders accept) only reaches the header query and the decoder into a
// caller's array, which refuses it before decoding; headers beyond the limit
// still reach every decoder, which refuses them at once.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "jpeg_glue.h"
#include "platform/test_hooks.h"

namespace {

using bex_fuzz::Check;
using bex_fuzz::FuzzInput;

const int32_t kOrientations[] = {0, 90, 270, 180, -90, 1, 360, -270};

// Arrays a Java caller would hand over are at most this large here; a header
// asking for more gets a small array, which the decoder must refuse.
constexpr uint64_t kMaxArray = 16ull << 20;
constexpr uint64_t kSmallArray = 4096;
constexpr uint64_t kDecodeBudget = 1ull << 20;

// The JPEG as a regular file in memory, reached by a path as the natives
// want it.
const char* InputPath(const uint8_t* data, size_t size) {
  static int fd = memfd_create("bex-jpeg", 0);
  static char path[64];
  if (fd < 0) return nullptr;
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0) return nullptr;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return nullptr;
  return path;
}

// A decoded image from a new-buffer member: its info must describe it.
void CheckDecoded(const int32_t* info, bool withSize, int32_t orientation, const uint8_t* yuyv) {
  Check(yuyv != nullptr, "a decoded image has a buffer");
  Check(info[0] == static_cast<int32_t>(GT_FORMAT_YUYV), "decoded as YUYV");
  Check(info[1] > 0 && info[2] > 0, "a decoded image has a size");
  const bool turned = orientation == 90 || orientation == 270;
  // The unturned width is even: after a turn it is the height.
  Check(((turned ? info[2] : info[1]) & 1) == 0 && ((turned ? info[1] : info[2]) & 1) == 0,
        "the new-buffer decoders make both sides even");
  const uint64_t bytes = 2ull * static_cast<uint64_t>(info[1]) * static_cast<uint64_t>(info[2]);
  if (withSize) Check(static_cast<uint64_t>(info[3]) == bytes, "info[3] is the buffer size");
  // The last byte is inside the buffer (the sanitizer sees it otherwise).
  volatile uint8_t last = yuyv[bytes - 1];
  (void)last;
}

void Encode(const uint8_t* yuyv, int32_t width, int32_t height, uint8_t encode, int8_t adjust) {
  if (!(encode & 1) || static_cast<int64_t>(width) * height > 256 * 256) return;
  const int outSize = (encode >> 1) * 97;
  std::vector<uint8_t> out(static_cast<size_t>(outSize));
  out.shrink_to_fit();
  const int quality = adjust < 0 ? -adjust : adjust;
  const int n = EncodeYuyvAsJpegMem(yuyv, width, height, out.empty() ? nullptr : out.data(),
                                    outSize, quality);
  Check(n <= outSize, "the encoder's byte count lies within its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (PlatformLogDiscard(true), true);
  (void)quiet;
  FuzzInput in(data, size);
  const uint8_t member = in.U8() % 4;
  const int32_t orientation = kOrientations[in.U8() % 8];
  const int8_t adjust = static_cast<int8_t>(in.U8());
  const uint8_t encode = in.U8();
  // Exactly the JPEG's bytes, so that a read past its end is seen.
  std::vector<uint8_t> jpeg(in.rest(), in.rest() + in.remaining());
  jpeg.shrink_to_fit();

  const char* path = InputPath(jpeg.data(), jpeg.size());
  if (path == nullptr) return 0;
  int32_t header[3] = {0, 0, 0};
  const bool known = GetJpegInfo(path, header) == kJpegOk;
  const uint64_t decoded =
      known ? 2ull * static_cast<uint32_t>(header[1]) * static_cast<uint32_t>(header[2]) : 0;
  if (known) {
    Check(header[0] == static_cast<int32_t>(GT_FORMAT_YUYV) && (header[1] & 1) == 0,
          "the header query gives YUYV and an even width");
  }
  if (decoded > kDecodeBudget && decoded <= kJpegMaxYuyvBytes && member != 2) return 0;

  if (member == 0) {
    int32_t info[4] = {0, 0, 0, static_cast<int32_t>(jpeg.size())};
    uint8_t* yuyv = reinterpret_cast<uint8_t*>(1);
    const int32_t r =
        getYUVFromJPEGMem(jpeg.empty() ? nullptr : jpeg.data(), orientation, info, &yuyv);
    if (r != kJpegOk) {
      Check(r == kJpegNoData || r == kJpegNoMemory, "decoder results are 0, -1 or -2");
      // Refused before anything was decoded, the slot keeps what it held.
      if (yuyv != reinterpret_cast<uint8_t*>(1)) Check(yuyv == nullptr, "no buffer on failure");
      return 0;
    }
    CheckDecoded(info, true, orientation, yuyv);
    Encode(yuyv, info[1], info[2], encode, adjust);
    free(yuyv);
    return 0;
  }

  if (member == 1) {
    int32_t info[3] = {0, 0, 0};
    uint8_t* yuyv = nullptr;
    const int32_t r = gGetYuv(path, orientation, info, &yuyv);
    if (r != kJpegOk) {
      Check(yuyv == nullptr, "no buffer on failure");
      return 0;
    }
    CheckDecoded(info, false, orientation, yuyv);
    Encode(yuyv, info[1], info[2], encode, adjust);
    free(yuyv);
    return 0;
  }

  uint64_t capacity = 0;
  if (member == 2) {
    if (!known) return 0;
    const int64_t want = static_cast<int64_t>(decoded) + adjust;
    capacity = want < 0 ? 0 : static_cast<uint64_t>(want);
  } else {
    capacity = static_cast<uint64_t>(static_cast<uint8_t>(adjust)) * 64;
  }
  if (capacity > kMaxArray || decoded > kDecodeBudget) capacity = kSmallArray;
  std::vector<uint8_t> out(capacity);
  out.shrink_to_fit();
  GetYuvIntoBuffer(path, orientation, out.empty() ? nullptr : out.data(), capacity);
  return 0;
}
