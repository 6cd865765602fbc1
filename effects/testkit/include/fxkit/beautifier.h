// A beautifier record put together by hand, as the binding and the face
// intake of a Process call leave it, so that an effect routine can run on it
// before (or without) the face analysis and the pipeline.
#pragma once

#include <stdint.h>

#include <vector>

#include "fxkit/annotation.h"
#include "gt/heap.h"
#include "zb/beautifier.h"

namespace fxkit {

// One face in bound-image pixels.
struct FaceSpec {
  GtRect face{}, leftEye{}, rightEye{}, mouth{};
  int32_t roll = 0;
  std::vector<GtPoint> landmarks;  // copied into the record's own 250-point buffer
};

// The face as the engine would hand it: face and eye boxes and roll, the
// mouth box left empty, the annotated landmarks at their places.
FaceSpec FaceFromAnnotation(const Annotation& a);

class HandBuiltBeautifier {
 public:
  // Binds image in place (an NV21 image shows as NV12 until Release, as the
  // binding does), derives the detection and working sizes and their Q10
  // ratios, installs the format's pixel reader and highlight blend, sets
  // lightingClass, minRegionArea and skinThreshold 15, allocates the column
  // buffer and admits the faces into FaceWork records (room for 100 more),
  // scaled to detection coordinates. The effect allocates through
  // effectHeap; the record's own blocks (face records, landmark buffers,
  // column buffer) come from kitHeap, so an allocation-failure sweep over
  // effectHeap counts the effect's allocations alone.
  HandBuiltBeautifier(Heap* effectHeap, GtImage* image, const std::vector<FaceSpec>& faces,
                      uint32_t configFlags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES,
                      Heap* kitHeap = &DefaultHeap);
  ~HandBuiltBeautifier();
  HandBuiltBeautifier(const HandBuiltBeautifier&) = delete;
  HandBuiltBeautifier& operator=(const HandBuiltBeautifier&) = delete;

  // 0, or why the record could not be set up (ZB_UNSUPPORTED for a format
  // outside the binding's, except packed 4:4:4 and YVYU, which get a record
  // without pixel reader and highlight blend for the routines that read
  // them; ZB_INVALID_ARGUMENT for sizes the binding
  // refuses, ZB_NO_MEMORY).
  int32_t status() const { return status_; }
  ZbBeautifier* get() { return &b_; }
  ZbBeautifier* operator->() { return &b_; }

  // Installs a face-analysis cache of these records (a copy from the kit
  // heap, not owned by the record, as a cache an earlier analysis left), in
  // place of any installed before.
  void SetFaceAnalysis(const std::vector<FaceAnalysis>& records);

  // A progress callback (null: one that always answers 0).
  void SetProgress(ZbProgressCallback callback, void* context);

  // Frees what the effects left (work images, an owned working copy, the
  // face records they appended or made, their images) through the effect
  // heap and the record's own blocks through the kit heap, and gives an NV21
  // image its chroma order back. Called by the destructor; safe to call
  // twice.
  void Release();

 private:
  ZbBeautifier b_;
  Heap* kitHeap_;
  GtImage* image_;
  FaceWork* kitFaceWork_ = nullptr;
  FaceAnalysis* kitAnalysis_ = nullptr;
  int32_t status_ = 0;
  bool swapped_ = false;
  bool released_ = false;
};

// Swaps the two bytes of every chroma pair of an NV12 or NV21 image.
void SwapChromaPairsInPlace(GtImage* image);

}  // namespace fxkit
