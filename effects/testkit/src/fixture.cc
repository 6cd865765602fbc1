// Fixture photos (contract in fxkit/fixture.h).
#include "fxkit/fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace fxkit {

// Loads two annotated photos once per process and hands out references and pointers into that one
// list. Each photo starts from its annotation file, whose image field names the JPEG to read; a
// non-empty crop adds a second fixture, the cropped area at twice the size. Any load failure ends
// the process with status 2, so callers get no error value to check.
std::string FixturePhotoDir() { return FXKIT_PHOTO_DIR; }
std::string FixtureAnnotationDir() { return FXKIT_ANNOTATION_DIR; }

namespace {

[[noreturn]] void Die(const std::string& why) {
  fprintf(stderr, "effect test kit: %s\n", why.c_str());
  exit(2);
}

std::vector<Fixture> Load() {
  std::vector<Fixture> all;
  for (const char* name : {"astronaut", "grace_hopper"}) {
    Fixture f;
    f.name = name;
    std::string error;
    if (!LoadAnnotation(FixtureAnnotationDir() + "/" + name + ".ann", &f.annotation, &error)) {
      Die(error);
    }
    if (!ReadJpeg(FixturePhotoDir() + "/" + f.annotation.image, &f.image, &error)) Die(error);
    const GtRect crop = f.annotation.crop;
    all.push_back(f);
    if (crop.width > 0 && crop.height > 0) {
      Fixture big;
      big.name = std::string(name) + "_2x";
      big.image = Scale444(Crop444(f.image, crop), 2 * crop.width, 2 * crop.height);
      // The annotation goes through the same crop and factor as the pixels, so its coordinates
      // still match the enlarged photo.
      big.annotation = CropAndScale(f.annotation, crop, 2);
      all.push_back(big);
    }
  }
  return all;
}

}  // namespace

const std::vector<Fixture>& AllFixtures() {
  static std::once_flag once;
  static std::vector<Fixture>* fixtures = nullptr;
  // The vector is not deleted, so references to it and pointers from FindFixture stay valid even
  // while static destructors run.
  std::call_once(once, [] { fixtures = new std::vector<Fixture>(Load()); });
  return *fixtures;
}

const Fixture* FindFixture(const std::string& name) {
  for (const Fixture& f : AllFixtures()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace fxkit
