// Engine operations whose components (landmark fitter, classifier, the
// beautifier's analysis) are not part of the library yet:
// each checks for an engine and reports that it is unsupported, leaving every
// output as it was.
#include "bex/engine.h"

int32_t BexEngineAnalyzeFaces(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                              int32_t count) {
  return engine ? ZB_UNSUPPORTED : ZB_INVALID_ARGUMENT;
}
