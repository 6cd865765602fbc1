// Engine face detection. The detector is not part of the library yet, so the
// operation checks its arguments and reports that it is unsupported.
#include "bex/engine.h"

int32_t BexEngineDetectFaces(BexEngine* engine, const GtImage* image, BexFaceRecord** records,
                             int32_t* count) {
  if (!engine || !image || !records || !count) return ZB_INVALID_ARGUMENT;
  return ZB_UNSUPPORTED;
}
