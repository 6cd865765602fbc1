// The record of one template being placed on a face: the images, the points
// buffer and the mesh that the eye-polygon, mesh and release routines fill or
// free and the template renderer consumes.
#pragma once

#include <stdint.h>

#include "gt/types.h"

struct TemplateRecord {
  GtImage workImage;       // planes from the Heap
  GtImage templateImage;   // planes from the Heap; its size sizes the patch polygons
  GtPoint* points;         // 250 points, numbered like a face's landmark buffer
  uint8_t* outlineIndices; // point numbers of mesh vertices 0..30
  int32_t outlineCount;
  int32_t* triangles;      // vertex index triples
  uint8_t triangleCount;
};
