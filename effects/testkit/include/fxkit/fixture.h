// The fixture photos of the effect tests: the two sample photos of
// examples/data/ and 2x enlargements of a crop of each (larger faces, so that
// the size-dependent branches of the effects run), each with its hand
// annotation.
#pragma once

#include <string>
#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/image.h"

namespace fxkit {

struct Fixture {
  std::string name;      // "astronaut", "astronaut_2x", "grace_hopper", "grace_hopper_2x"
  Image image;           // planar 4:4:4, as decoded from the JPEG file
  Annotation annotation; // in the fixture's own pixels
};

// All four fixtures, loaded once per process. A missing or unreadable file
// ends the process with a message (the tests cannot run without them).
const std::vector<Fixture>& AllFixtures();
// One fixture by name (null when there is none).
const Fixture* FindFixture(const std::string& name);

// Where the photos and the annotation files lie.
std::string FixturePhotoDir();
std::string FixtureAnnotationDir();

}  // namespace fxkit
