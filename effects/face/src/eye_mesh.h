// What the eyeliner and mascara share: the eye meshes' destination points in
// a face's landmark buffer and the box of a record's mesh points.
#pragma once

#include <stdint.h>

#include "fx/template_record.h"
#include "gt/types.h"
#include "zb/beautifier.h"

namespace fxeye {

// A record whose setup finished: point list, template points and triangles.
bool RecordHasMesh(const TemplateRecord& r);

// The box of the face's points named by the record's mesh, limited to the
// image (x and y from 0, the far edges at W - 1 and H - 1); false when it
// holds no pixel of the image.
bool MeshBox(const TemplateRecord& record, const GtPoint* landmarks, int32_t W, int32_t H,
             GtRect* out);

// The face's destination points of both eye meshes: the polygons around the
// eyes (112..128, 162..178) and the two lid curves of each eye (100..111,
// 150..161). ZB_NOT_APPLICABLE when the first eye's corners lie too far
// apart for the polygons, ZB_NO_MEMORY when a curve has no scratch memory;
// the buffer then holds stale points, which would draw the template
// somewhere else.
int32_t PlaceEyePoints(ZbBeautifier* b, GtPoint* landmarks);

}  // namespace fxeye
