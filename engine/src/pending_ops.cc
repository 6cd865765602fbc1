// Engine operations whose components (recommendations, grades and
// preprocessing) are not part of the library yet: each checks for an engine
// and reports that it is unsupported, leaving every output as it was.
#include "bex/engine.h"

int32_t BexEnginePreprocess(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                            int32_t count, const BexPreprocessRecord* settings) {
  return engine ? ZB_UNSUPPORTED : ZB_INVALID_ARGUMENT;
}

int32_t BexEngineGetRecommendedConfigurations(BexEngine* engine, const GtImage* image,
                                              BexFaceRecord* records, int32_t count,
                                              BexConfigRecord* out) {
  return engine ? ZB_UNSUPPORTED : ZB_INVALID_ARGUMENT;
}

int32_t BexEngineGetGrades(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                           int32_t count, int32_t* exposureGrade, int32_t* wbGrade) {
  return engine ? ZB_UNSUPPORTED : ZB_INVALID_ARGUMENT;
}
