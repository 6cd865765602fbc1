// The fixture photos' annotated faces as the caller hands them to Process,
// and the report check of the pipeline tests.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "fxkit/annotation.h"
#include "test_util.h"
#include "zb/beautifier.h"

// The annotated box, eyes and landmarks as the caller's face record; the
// record points into landmarks, which must outlive it.
inline ZbFaceInput AnnotatedFace(const fxkit::Annotation& a, std::vector<GtPoint>& landmarks) {
  ZbFaceInput face = MakeFace(0, a.face);
  face.leftEye = a.leftEye;
  face.rightEye = a.rightEye;
  face.landmarks = landmarks.data();
  face.landmarkCount = static_cast<int32_t>(landmarks.size());
  return face;
}

// Every slot of the report holds 0 for the requested effects and "not
// requested" for the others.
inline void ExpectOnlyRequested(const EffectReport* report, std::initializer_list<int32_t> on,
                                const char* name) {
  for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
    const bool requested = std::find(on.begin(), on.end(), e) != on.end();
    EXPECT_EQ(report->statuses[e], requested ? ZB_OK : ZB_NOT_REQUESTED)
        << name << " effect " << e;
  }
}
