// The mesh warper and face slimming (effect 6).
//
// A MeshWarper holds a coarse grid of control nodes over an image: node
// (c, r) gives, in Q8 pixels, the source position from which the output pixel
// at the node's place takes its value; between nodes the source position is
// interpolated. Node c of a row lies at x = (c - 1) spacingX in the
// undeformed grid, spacingX = ((width - 1) << 8) / (columns - 3): node 1 on
// the first column, node columns - 2 on (or just before) the last, nodes 0
// and columns - 1 one cell outside the image; rows likewise. The grid starts
// as that lattice; below the eyes of every face with a valid contour the
// nodes take source positions further out from the face's middle line, so
// that the warp pulls cheeks and jaw inward.
//
// The warper also keeps a list of deformation items (areas around a centre);
// face slimming adds one per face and the rectangle mapping consults them.
// Everything of a warper is allocated through its heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"
#include "zb/beautifier.h"

struct MeshWarper;

// One deformation item as a caller describes it. shiftX and shiftY are read
// for type 1 only; parameter and angle are kept with the item and read by no
// operation (face slimming passes 0 and -45).
struct MeshWarpItemParams {
  int32_t type;     // 1, 2 or 3
  int32_t centreX, centreY;
  int32_t radius;   // pixels
  int32_t shiftX, shiftY;
  int32_t parameter;
  int32_t angle;
};

// A list element. The derived words are 64-bit so that any 32-bit radius
// keeps its square and its Q8 extents.
struct MeshWarpItem {
  MeshWarpItemParams params;
  int64_t radiusSquared;
  int64_t extentLeft, extentRight, extentUp, extentDown;  // Q8, radius << 8 when stored
  int64_t limitUpLeft, limitUpRight, limitDownRight, limitDownLeft;
  int32_t id;
  MeshWarpItem* next;
  MeshWarpItem* previous;
};

struct MeshWarperOps {
  void (*Destroy)(MeshWarper* w);
  int32_t (*AddItem)(MeshWarper* w, const MeshWarpItemParams* params, int32_t* id);
  int32_t (*UpdateItem)(MeshWarper* w, int32_t id, const MeshWarpItemParams* params);
  int32_t (*RemoveItem)(MeshWarper* w, int32_t id, MeshWarpItemParams* params);
  int32_t (*ClearItems)(MeshWarper* w);
  int32_t (*MapRect)(ZbBeautifier* b, MeshWarper* w, const int32_t size[2], const GtRect* in,
                     GtRect* out);
  int32_t (*Apply)(ZbBeautifier* b, MeshWarper* w, GtImage* image, GtImage* second, int32_t,
                   int32_t);
};
extern const MeshWarperOps kMeshWarperOps;

struct MeshWarper {
  const MeshWarperOps* methods;  // &kMeshWarperOps
  Heap* heap;
  int32_t width, height;         // the image the warper was made for
  int32_t columns, rows;         // grid nodes across and down, each at least 4
  int32_t gridValid;             // 0: rebuild at the next map or apply
  int32_t builtWidth, builtHeight;
  int32_t gridStatus;            // the last build: 0, or ZB_NO_MEMORY when a face's
                                 // displacement could not be prepared
  int32_t* gridX;                // columns x rows source x, Q8, row by row
  int32_t* gridY;                // source y likewise
  int32_t invSpacingX, invSpacingY;  // 2^28 / spacing (Q8)
  MeshWarpItem* items;
  int32_t nextId;
  GtImage band;                  // the rows the current band reads; empty between warps
  int32_t bandOriginX, bandOriginY;
};
static_assert(offsetof(MeshWarper, methods) == 0);

// Item selection for update and remove.
inline constexpr int32_t kMeshItemFirst = -1;
inline constexpr int32_t kMeshItemLast = -2;

// A new warper for a width x height image with a grid of columns x rows
// nodes, or null: no heap, a size below 2 on either side, fewer than 4 nodes
// on either axis (the grid spacing divides by columns - 3 and rows - 3), or a
// failed allocation (nothing left allocated). nextId starts at 1; the grid is
// built on first use.
MeshWarper* MeshWarpCreate(Heap* heap, int32_t width, int32_t height, int32_t columns,
                           int32_t rows);
// Frees the grid, every item, the band's planes and the warper itself.
void MeshWarpDestroy(MeshWarper* w);
// Appends an item with the next id (stored through id when given); the grid
// becomes stale. 0; ZB_INVALID_ARGUMENT for a null warper or params;
// ZB_NO_MEMORY (list unchanged).
int32_t MeshWarpAddItem(MeshWarper* w, const MeshWarpItemParams* params, int32_t* id);
// Replaces the selected item's eight words and recomputes its derived words.
// 0; ZB_INVALID_ARGUMENT for a null warper or params; ZB_NOT_APPLICABLE when
// no item is selected.
int32_t MeshWarpUpdateItem(MeshWarper* w, int32_t id, const MeshWarpItemParams* params);
// Unlinks and frees the selected item, its eight words copied to params when
// given. 0; ZB_NOT_APPLICABLE when no item is selected (or no warper).
int32_t MeshWarpRemoveItem(MeshWarper* w, int32_t id, MeshWarpItemParams* params);
// Frees every item. 0.
int32_t MeshWarpClearItems(MeshWarper* w);
// Recomputes the extents and limits of every type-1 item from the grid
// spacing: the reach toward a shift larger than half the radius grows by one
// cell.
void MeshWarpPrepareItems(MeshWarper* w);

// Builds the grid of a width x height image from the faces: the regular
// lattice, the face displacements (MeshWarpDisplaceFromFaces), the border
// nodes extrapolated from their neighbours; marks it valid, records the size,
// the reciprocal spacings and in gridStatus the displacement's status. Also
// sets warpOverlapRows.
void MeshWarpBuildGrid(ZbBeautifier* b, MeshWarper* w, int32_t width, int32_t height);
// Moves the nodes of every slimmable face (a face record with an analysis
// record whose contour is valid, rectangles inside the processed image, a
// non-empty left-eye box and eyes apart) and sets warpOverlapRows to the
// largest number of rows any face's displacement reaches up or down. 0, or
// ZB_NO_MEMORY when a face's profiles could not be allocated: the nodes of
// that face and of every later one stay where they were.
int32_t MeshWarpDisplaceFromFaces(ZbBeautifier* b, int32_t* gridX, int32_t* gridY, int32_t columns,
                               int32_t rows);
// Slot 5: the area from which the warp takes the pixels of the in rectangle
// (the in rectangle grown to every grid source position along those of its
// edges that come near an item), clipped to size (width, height). 0;
// ZB_INVALID_ARGUMENT for a null argument.
int32_t MeshWarpMapRect(ZbBeautifier* b, MeshWarper* w, const int32_t size[2], const GtRect* in,
                        GtRect* out);
// 1 when the segment x0..x1 of row y (or y0..y1 of column x) comes inside the
// area of any item, else 0.
int32_t MeshItemsTouchRow(const MeshWarper* w, int32_t x0, int32_t x1, int32_t y);
int32_t MeshItemsTouchColumn(const MeshWarper* w, int32_t x, int32_t y0, int32_t y1);

// The rectangle of the image that the warp of one face changes: the box of
// the face's contour mapped onto the face, grown outward to grid lines,
// clipped and aligned. False when the face has no region.
bool MeshWarpFaceRegion(const ZbBeautifier* b, const MeshWarper* w, const FaceWork* face,
                        const GtImage* image, GtRect* region);

// Slot 6: warps image in place through the grid, face region by face region,
// in bands of rows each split into four stripes warped on four joinable
// threads; luma bilinear, chroma from the nearest sample. YUYV, UYVY, planar
// 4:2:2, NV12 and I420. second must be non-null (it is not used). 0 (also
// when no face has a region); ZB_INVALID_ARGUMENT for a null argument or a
// format without a worker (image unchanged); ZB_NO_MEMORY when the grid
// build could not displace a face (image unchanged); CropImage's failure for a
// region's first band; ZB_NO_MEMORY when a stripe's start record cannot be
// allocated and ZB_FAILED when its thread cannot be created: the stripes
// already started are joined, the band is freed and the warp stops with part
// of the image warped.
int32_t MeshWarpApply(ZbBeautifier* b, MeshWarper* w, GtImage* image, GtImage* second, int32_t,
                      int32_t);

// Effect 6 of the pipeline (slimmingLevel 1..255): a warper over the bound
// image with a grid as dense as the smallest face needs, one item per face
// record with two eye boxes and a valid contour, the warp applied in place.
// 0 warped; ZB_NOT_APPLICABLE when nothing is applicable (no face records, no
// such face, a grid of fewer than 4 nodes on an axis, or a layout the warp
// has no worker for), the image unchanged; ZB_FAILED when the warper cannot
// be made and ZB_NO_MEMORY when a face's item or displacement cannot be
// allocated, the image unchanged; ZB_FAILED or ZB_NO_MEMORY when the warp
// fails part way (a stripe that cannot start, a band that cannot be copied),
// the image then possibly warped in part. Nothing stays allocated.
int32_t ApplyFaceSlimming(ZbBeautifier* b);
