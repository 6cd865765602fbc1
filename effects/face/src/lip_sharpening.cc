// Lip sharpening (contract in fx/face.h): an unsharp mask of the lips'
// luma through the lip mask.
#include "fx/face.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/lutblend.h"
#include "lip_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/formatfx.h"

namespace {

// One face: 0 or the first failure.
int32_t SharpenFace(ZbBeautifier* b, const FaceWork* f, const TemplateRecord* selection,
                    const GtRect& rect, int32_t divisor, int32_t k, GtImage* lipMask,
                    GtImage* blurred, GtImage* cropped) {
  Heap* heap = b->heap;
  int32_t r = BuildLipMask(b, f, selection, lipMask);
  if (r != ZB_OK) return r;
  const int32_t longer = rect.width > rect.height ? rect.width : rect.height;
  // The blur size follows the lip size: a rectangle 480 pixels long gives 5, 10 or 15 for the
  // divisors 96, 48 and 32.
  r = BlurredLumaRect(b, &rect, static_cast<uint32_t>(longer / divisor), blurred);
  if (r != ZB_OK) return r;
  // BuildLipMask does not hand back its step, so it is recovered from the widths: 1001 / 250 = 4.
  // A quotient of 0 would divide by zero in the crop below.
  const int32_t s = b->processedWidth / lipMask->width;
  if (s < 1) return ZB_INVALID_ARGUMENT;
  const GtRect crop{(rect.x / s) & ~1, (rect.y / s) & ~1, (rect.width / s) & ~1,
                    (rect.height / s) & ~1};
  r = CropImage(heap, &crop, lipMask, cropped);
  if (r != ZB_OK) return r;
  // Null at the start, because a failed allocation leaves the loop early while the release at the
  // end still walks all three entries.
  uint8_t* luts[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    luts[i] = static_cast<uint8_t*>(HeapAlloc(heap, 256));
    if (luts[i] == nullptr) {
      r = ZB_NO_MEMORY;
      break;
    }
    BuildContrastLut(255, luts[i], 256);  // the identity
  }
  if (r == ZB_OK) {
    GtRect area = rect;
    r = ApplyLutMaskedChroma(&b->boundImage, blurred, &area, luts[0], luts[1], luts[2],
                             cropped->planes[0].data, cropped->width, cropped->height, k);
  }
  for (uint8_t* lut : luts) HeapFree(heap, lut);
  return r;
}

}  // namespace

int32_t ApplyLipSharpening(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  // The limited type is written back to b and then indexes the three divisors.
  if (b->lipSharpeningType < 1) b->lipSharpeningType = 1;
  if (b->lipSharpeningType > 3) b->lipSharpeningType = 3;
  Heap* heap = b->heap;
  TemplateRecord selection;
  if (!fxlip::MakeSelection(heap, &selection)) {
    ReleaseTemplateRecordUnchecked(&heap, &selection);
    return ZB_NO_MEMORY;
  }
  static const int32_t kDivisor[3] = {96, 48, 32};
  const int32_t divisor = kDivisor[b->lipSharpeningType - 1];
  const uint32_t level = b->lipSharpeningLevel > 255 ? 255 : b->lipSharpeningLevel;
  // A higher level lowers k: 0 gives 209, 128 gives 179 and 255 gives 149.
  const int32_t k = 209 - static_cast<int32_t>(level * 60 / 255);

  // 97 until a face is sharpened: a call that finds no face to use has done
  // nothing. A later success replaces an earlier failure, except one for want
  // of memory (see FaceResults).
  int32_t status = ZB_NOT_APPLICABLE;
  int32_t failure = ZB_OK;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork* f = &b->faceWork[i];
    if (!fxlip::FaceUsable(f, true)) continue;
    GtRect rect;
    if (!LipRect(b, f, &rect)) continue;
    // Cleared for each face, since SharpenFace can fail before it has created all three and they
    // are freed regardless.
    GtImage lipMask{}, blurred{}, cropped{};
    const int32_t r = SharpenFace(b, f, &selection, rect, divisor, k, &lipMask, &blurred, &cropped);
    // ZB_OK is kept over a later ZB_NOT_APPLICABLE, while any other failure replaces it until a
    // later face's result. ZB_NOT_APPLICABLE followed by ZB_OK ends as ZB_OK.
    if (!((r == ZB_OK || r == ZB_NOT_APPLICABLE) && status == ZB_OK)) status = r;
    if (r == ZB_NO_MEMORY || r == ZB_FAILED) failure = r;
    GtImageFree(heap, &lipMask);
    GtImageFree(heap, &blurred);
    GtImageFree(heap, &cropped);
  }
  ReleaseTemplateRecordUnchecked(&heap, &selection);
  return failure != ZB_OK ? failure : status;
}
