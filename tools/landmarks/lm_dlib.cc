/*
 * Fits dlib's 68 points to a gray image with one process-wide predictor, loaded on first use;
 * builds without LM_HAVE_DLIB get stubs that report failure.
 */
#include "lm_dlib.h"

#include <mutex>

#ifdef LM_HAVE_DLIB
#include <dlib/image_processing.h>
#include <dlib/serialize.h>
#endif

namespace lmt {

#ifdef LM_HAVE_DLIB
namespace {
std::once_flag gOnce;
dlib::shape_predictor gPredictor;
bool gLoaded = false;
void Load() {
  try {
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> gPredictor;
    gLoaded = true;
  } catch (...) {
    // Swallowing the exception lets call_once count the load as done, so an unreadable file gives
    // false from then on instead of a retry.
    gLoaded = false;
  }
}
}  // namespace

bool DlibAvailable() {
  std::call_once(gOnce, Load);
  return gLoaded;
}

bool DlibFit(const Gray& img, long left, long top, long right, long bottom,
             std::array<double, 136>* out) {
  if (!DlibAvailable()) return false;
  dlib::array2d<unsigned char> a(img.h, img.w);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) a[y][x] = img.p[static_cast<size_t>(y) * img.w + x];
  // dlib rectangles include both corners: left 10 and right 19 span 10 pixels.
  const dlib::full_object_detection d = gPredictor(a, dlib::rectangle(left, top, right, bottom));
  if (d.num_parts() != 68) return false;
  for (int i = 0; i < 68; ++i) {
    (*out)[2 * i] = d.part(i).x();
    (*out)[2 * i + 1] = d.part(i).y();
  }
  return true;
}
#else
bool DlibAvailable() { return false; }
bool DlibFit(const Gray&, long, long, long, long, std::array<double, 136>*) { return false; }
#endif

}  // namespace lmt
