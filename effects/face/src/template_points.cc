// The fixed geometry of the template record layouts (contract in
// fx/template_render.h): control points of the templates and the eyeshadow
// meshes.
#include "fx/template_render.h"

// Constant tables, with no code to run: six control points per template with a left-right mirrored
// counterpart, and two triangle lists whose entries are point numbers, so the order of the points
// is part of the data.
const GtPoint kEyeshadowControlPoints[6] = {{131, 68}, {104, 76}, {77, 80},
                                            {52, 67},  {71, 51},  {108, 49}};
// Each x is 150 minus the original's, and entries 1 to 5 run backwards: entry 1, {42, 49},
// reflects entry 5, {108, 49}.
const GtPoint kEyeshadowControlPointsMirrored[6] = {{19, 68}, {42, 49}, {79, 51},
                                                    {98, 67}, {73, 80}, {46, 76}};
const GtPoint kMascaraControlPoints[6] = {{414, 215}, {289, 215}, {165, 213},
                                          {71, 192},  {161, 149}, {300, 151}};
// Reflected likewise about a width of 414, with entry k again pairing with entry 6 - k.
const GtPoint kMascaraControlPointsMirrored[6] = {{0, 215},   {115, 151}, {253, 149},
                                                  {343, 192}, {249, 213}, {125, 215}};

// Uses points 0 to 18; winding is mixed, so orientation carries no meaning.
const int32_t kEyeshadowMeshE1[kEyeshadowMeshTriangles][3] = {
    {0, 5, 6},    {0, 6, 1},    {1, 6, 7},    {1, 7, 2},    {2, 7, 8},
    {2, 8, 3},    {3, 8, 9},    {3, 9, 4},    {4, 9, 10},   {6, 7, 11},
    {7, 11, 8},   {8, 11, 12},  {8, 12, 9},   {9, 12, 13},  {9, 10, 13},
    {5, 6, 14},   {6, 14, 15},  {6, 11, 15},  {11, 15, 16}, {11, 12, 16},
    {12, 16, 17}, {12, 13, 17}, {13, 17, 10}, {10, 17, 18}, {4, 10, 18}};
// Point 5 joins 4, 10 and 18 here, but 0, 6 and 14 in E1, so the lists are not interchangeable.
const int32_t kEyeshadowMeshE2[kEyeshadowMeshTriangles][3] = {
    {0, 6, 7},    {0, 7, 1},    {1, 7, 8},    {1, 8, 2},    {2, 8, 9},
    {2, 9, 3},    {3, 9, 10},   {3, 10, 4},   {4, 5, 10},   {0, 6, 14},
    {6, 7, 11},   {7, 11, 8},   {8, 11, 12},  {8, 12, 9},   {9, 12, 13},
    {9, 10, 13},  {6, 14, 15},  {6, 15, 11},  {11, 15, 12}, {12, 15, 16},
    {12, 16, 13}, {13, 16, 17}, {13, 10, 17}, {10, 17, 18}, {10, 5, 18}};
