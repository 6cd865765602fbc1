// The grid cell lookup shared by the row walks of the mesh warp, and the
// band workers.
#pragma once

#include <stdint.h>

#include "fx/mesh_warp.h"

// The walk along one output row: the two node columns of the current cell,
// each interpolated vertically at the row, and the Q8 source position of the
// current pixel with its per-pixel step inside the cell.
struct MeshRowCursor {
  const MeshWarper* warper;
  int64_t row0, row1;  // index of node 0 of the two node rows around the row
  int32_t fy;          // 8-bit position of the row between them
  int32_t cell;        // cell of the current pixel
  int32_t cursor;      // next node column to interpolate
  int32_t x;           // current pixel
  int32_t leftX, leftY, rightX, rightY;
  int64_t sx, sy, dsx, dsy;
};

// Starts the walk of row y at pixel x: cell (x * invSpacingX) >> 20 and row
// cell (y * invSpacingY) >> 20, both limited to the grid (-1 .. nodes - 3,
// so a pixel outside the image takes the nearest border cell).
void MeshGridBeginRow(const MeshWarper* w, int32_t x, int32_t y, MeshRowCursor* c);
// The Q8 source position of the cursor's pixel; then moves one pixel right.
// Entering a cell sets the position from the cell's two columns and the
// pixel's 8-bit place in it; inside a cell the position advances by the
// cell's fixed step.
void MeshRowNext(MeshRowCursor* c, int32_t* sx, int32_t* sy);

// The luma of image row y, columns x0 .. x1 - 1, warped from plane 0 of the
// band into destination[0 .. x1 - x0 - 1] (columns clamped to the band).
void MeshWarpRow(const MeshWarper* w, const GtImage* band, int32_t y, int32_t x0, int32_t x1,
                 uint8_t* destination);

// One stripe of a band.
struct MeshWarpBandJob {
  int32_t status;     // 1001 before the thread starts; the workers leave it
  int32_t stripe;     // 0..3
  int32_t firstRow, endRow;        // image rows, end exclusive
  const MeshWarper* warper;
  const GtImage* band;
  GtImage* image;
  int32_t firstColumn, endColumn;  // image columns, end exclusive
};

// The workers, one per layout; each warps its stripe of the image.
void MeshWarpBandYuyv(MeshWarpBandJob* job);
void MeshWarpBandUyvy(MeshWarpBandJob* job);
void MeshWarpBandPlanar422(MeshWarpBandJob* job);
void MeshWarpBandNv12(MeshWarpBandJob* job);
void MeshWarpBandI420(MeshWarpBandJob* job);

// Rows per band of a region of the given width: about four million bytes of
// samples (2^22 / width, halved for the 4:2:2 layouts, two thirds of it for
// 4:2:0), less the overlap above and below, even, at least 10.
int32_t MeshWarpBandRows(GtFormat bound, int32_t regionWidth, int32_t overlap);
// Rows first .. end - 1 of stripe s (0..3) of the band of n rows from row yk;
// for 4:2:0 the bounds are made even so that no chroma row is shared.
void MeshWarpStripeRows(GtFormat format, int32_t yk, int32_t n, int32_t s, int32_t* first,
                        int32_t* end);
// Moves the warper's band down: the first drop rows leave, the rest move to
// the top and up to drop new rows are copied from the image below them (no
// more than the image has below the band, nor than capacity rows in all).
void MeshWarpSlideBand(MeshWarper* w, const GtImage* image, int32_t drop, int32_t capacity);

// The index into the weight table of a node at depth v below the eye line
// (Q10 of the displacement's span): rising from 0 at the eye line to 255 at
// two thirds of the span, falling back to 0 at the full span and beyond, 0
// above the eye line.
int32_t SlimWeightIndex(int64_t v);
// The 256-entry weight table (Q10) resampled from the 16 contour weights,
// from 0 at the eye line to nearly 1024 at the deepest point.
void SlimWeightTable(int32_t weight[256]);

// The damping of the narrower side of a face (Q10): the wider side keeps
// 1024, the narrower gets its width over the wider's.
void SlimSideFactors(int64_t leftCount, int64_t rightCount, int64_t* left, int64_t* right);

// The grid of face slimming for the beautifier's bound image and faces: N
// nodes on the long side (17 x the detection image's shorter side over the
// smallest face side, 20..50; 50 when a face side is 0), proportionally fewer
// on the short side.
void SlimmingGrid(const ZbBeautifier* b, uint32_t* columns, uint32_t* rows);
