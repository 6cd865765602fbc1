// The 36 template pictures, drawn in each template's own frame from its
// control points (the points the mesh of the template record pins to the
// face's landmarks).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fxdesign {

struct Picture {
  std::string name;  // e.g. "eyeliner_3"
  int32_t width = 0, height = 0;
  std::vector<uint8_t> luma;   // empty when the template has none
  std::vector<uint8_t> alpha;
};

// Tables in store order.
std::vector<Picture> EyeshadowPictures();   // 12, 150 x 102
std::vector<Picture> MascaraPictures();     // 12, 415 x 310: 6 upper, 6 lower
std::vector<Picture> EyelinerPictures();    // 6, 415 x 310
std::vector<Picture> EyeCirclesPictures();  // 1, 150 x 100
std::vector<Picture> CatchlightPictures();  // 5, luma and alpha

// The stored image bytes of a picture: the 16-byte header and its planes.
std::vector<uint8_t> TemplateImageBytes(const Picture& p);

}  // namespace fxdesign
