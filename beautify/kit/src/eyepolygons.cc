// Eye-template patch polygons of a template record (contracts in
// zbkit/eyepolygons.h).
#include "zbkit/eyepolygons.h"

#include "gt/facepoints.h"

namespace {

// The polygon is written straight into the record's point buffer from index first on. Its size
// comes from templateImage, so that must be set beforehand; without a point buffer nothing
// happens.
void BuildPatchPolygon(TemplateRecord* record, int32_t first, bool right) {
  if (!record || !record->points) return;
  BuildEyePatchPolygon(record->templateImage.width, record->templateImage.height, right,
                       record->points + first);
}

}  // namespace

void BuildLeftEyePatchPolygon(TemplateRecord* record) {
  BuildPatchPolygon(record, kLmFirstEyePolygon, false);
}

void BuildRightEyePatchPolygon(TemplateRecord* record) {
  BuildPatchPolygon(record, kLmSecondEyePolygon, true);
}
