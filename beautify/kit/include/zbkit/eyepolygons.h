// The eye-template patch polygons of a placed template's record.
#pragma once

#include "fx/template_record.h"
#include "gt/eyepolygons.h"

// BuildEyePatchPolygon from the record's template image size into points
// 112..128 (left patch) or 162..178 (right patch) of the record's point
// buffer. Nothing is written for a null record or buffer.
void BuildLeftEyePatchPolygon(TemplateRecord* record);
void BuildRightEyePatchPolygon(TemplateRecord* record);
