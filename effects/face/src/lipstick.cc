// Lipstick (contract in fx/face.h): the lips of every used face tinted
// toward the lipstick colour through the lip mask.
#include "fx/colour_blend.h"
#include "fx/face.h"
#include "gt/image.h"
#include "lip_internal.h"
#include "zbkit/formatfx.h"

// Tints the lips of each usable face directly in the bound image. The three colour tables and the
// selection record are built once and shared by all faces; per face, LipRect bounds the area,
// BuildLipMask makes a fresh mask, and BlendColourMasked applies the tables through it. A face
// that fails does not stop the ones after it, and FaceResults settles the return value.
int32_t ApplyLipstick(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  Heap* heap = b->heap;
  uint8_t* lutY = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  uint8_t* lutCr = lutY != nullptr ? static_cast<uint8_t*>(HeapAlloc(heap, 256)) : nullptr;
  uint8_t* lutCb = lutCr != nullptr ? static_cast<uint8_t*>(HeapAlloc(heap, 256)) : nullptr;
  TemplateRecord selection;
  // With a table missing, MakeSelection is not run and the record stays unset, so this path frees
  // only the tables.
  if (lutCb == nullptr || !fxlip::MakeSelection(heap, &selection)) {
    HeapFree(heap, lutY);
    HeapFree(heap, lutCr);
    HeapFree(heap, lutCb);
    return ZB_NO_MEMORY;
  }
  // Luma moves with half the chroma's weight.
  const int32_t alpha = static_cast<int32_t>((static_cast<int64_t>(b->lipstickLevel) * 4096) / 280);
  // Level 140 gives alpha 2048, so luma gets 1024.
  BuildColourTable(alpha / 2, b->lipstickColour[0], lutY);
  BuildColourTable(alpha, b->lipstickColour[1], lutCb);
  BuildColourTable(alpha, b->lipstickColour[2], lutCr);

  fxlip::FaceResults results;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork* f = &b->faceWork[i];
    if (!fxlip::FaceUsable(f, true)) continue;
    GtRect rect;
    if (!LipRect(b, f, &rect)) continue;
    GtImage mask{};
    int32_t r = BuildLipMask(b, f, &selection, &mask);
    if (r == ZB_OK) {
      r = BlendColourMasked(&b->boundImage, &rect, lutY, lutCb, lutCr, mask.planes[0].data,
                            static_cast<uint32_t>(mask.width));
    }
    results.Add(r);
    GtImageFree(heap, &mask);
  }
  ReleaseTemplateRecordUnchecked(&heap, &selection);
  HeapFree(heap, lutY);
  HeapFree(heap, lutCr);
  HeapFree(heap, lutCb);
  return results.Result();
}
