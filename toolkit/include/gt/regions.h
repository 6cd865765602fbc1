// Connected regions of one byte value in a gray plane: labelling in one
// top-to-bottom pass, area filtering and painting back.
//
// Contracts:
//  - MaskRegion carries seedX and seedY (the last member in raster order), set
//    by FindRegions; they are not free for the caller's use.
//  - FilterRegionsByArea takes the minimum area as an unsigned value.
//  - PaintRegions writes one byte per pixel: plane 0, row y, column x; member
//    pixels outside the image are skipped.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Links of a circular doubly linked list; a bare link is the list head (an
// empty list has next and prev pointing at the head itself).
struct RegionLink {
  RegionLink* next;
  RegionLink* prev;
};

// Member mask bytes.
inline constexpr uint8_t kRegionOther = 0;     // a pixel without the value
inline constexpr uint8_t kRegionForeign = 1;   // the value, another region
inline constexpr uint8_t kRegionBorder = 2;    // no value, touches a member
inline constexpr uint8_t kRegionMember = 3;

struct MaskRegion {
  uint32_t area;            // member pixels
  int32_t x0, y0, x1, y1;   // bounding box, inclusive, plane coordinates
  uint8_t* memberMask;      // (x1 - x0 + 1) * (y1 - y0 + 1) bytes over the box
  GtPoint* points;          // area member points, plane coordinates, fill order
  int32_t seedX, seedY;     // last member in raster order
  RegionLink link;          // on the caller's list
  MaskRegion* mergedInto;   // while labelling: the region this one joined
  uint32_t valid;           // 1 live; 0 merged away or filtered out
  uint32_t kept;            // set by FilterRegionsByArea
  // Left 0 by FindRegions for the caller's own use (skin smoothing keeps a
  // region's count of pixels inside a face and that face's index here).
  int32_t callerCount;
  int32_t callerIndex;
};

// The region whose link this is.
inline MaskRegion* RegionOfLink(RegionLink* link) {
  return reinterpret_cast<MaskRegion*>(reinterpret_cast<char*>(link) -
                                       offsetof(MaskRegion, link));
}

inline void RegionListInit(RegionLink* head) { head->next = head->prev = head; }

// Unlinks the region and frees its points, its mask and the record.
void FreeRegion(Heap* heap, MaskRegion* region);
// Frees every region of the list and leaves the list empty.
void FreeRegionList(Heap* heap, RegionLink* head);

// Inclusive corners of the area searched by FindRegions.
struct RegionBox {
  int32_t x0, y0, x1, y1;
};

// Appends one MaskRegion per 8-connected region of pixels equal to value
// inside the box (null: the whole plane) of plane 0 (read with its stride),
// in the order in which they are completed. 0 when at least one region was
// appended; ZB_NOT_APPLICABLE when none (also for y1 < y0);
// ZB_INVALID_ARGUMENT when x1 < x0, the heap, image, plane or head is missing,
// or the box does not lie inside the plane; ZB_NO_MEMORY when an allocation
// fails (regions already appended stay on the list and are the caller's).
int32_t FindRegions(Heap** heapHolder, const GtImage* image, RegionLink* head,
                    const RegionBox* box, uint8_t value);

// Labelling state of FindRegions, handed to FinishRegions.
struct RegionLabelState {
  Heap* heap;
  const GtImage* image;
  RegionBox box;
  uint8_t value;
};

// Completes every region of the working list that did not grow in box row
// `row` (-1: every region): box and seed move to plane coordinates, a merged
// record is freed, a live one gets its member mask and points and moves to the
// tail of the caller's list. 0 when at least one region moved;
// ZB_NOT_APPLICABLE when none; ZB_NO_MEMORY (the record being completed is
// freed; the rest stay on the working list).
int32_t FinishRegions(const RegionLabelState* state, int32_t row, RegionLink* working,
                      RegionLink* out);

// Marks the live regions larger than minArea kept and clears the valid flag of
// every other live region. 0 (also for a null or empty list);
// ZB_NOT_APPLICABLE, changing nothing, when the largest live region is not
// larger than minArea.
int32_t FilterRegionsByArea(RegionLink* head, uint32_t minArea);

// Writes value into the member pixels of every valid region; returns the
// number of regions painted.
int32_t PaintRegions(GtImage* image, RegionLink* head, uint8_t value);
