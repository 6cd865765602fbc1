// Video mode with the compiled-in models on sequences made from the sample
// photos: the face keeps its id while it is visible, its box follows it, a
// covered face is followed and found again under its id, a face that leaves
// is dropped within the hold, and a face that comes back is found again.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "dq_internal.h"
#include "test_heap.h"
#include "video_sequence.h"

namespace {

struct Photo {
  const char* file;
  double faceX, faceY, faceSide;  // measured by hand on the 256-pixel photo
};

const Photo kPhotos[] = {
    {"grace_hopper_256.jpg", 132, 108, 98},
    {"astronaut_256.jpg", 111, 57, 58},
};

struct Seen {
  bool found = false;
  int32_t id = 0;
  bool trackedOnly = false;
  double error = 0;  // centre distance over the true face side
};

DqParams SequenceParams(uint32_t extraFlags = 0) {
  DqParams p{};
  p.size = sizeof(p);
  p.flags = DQ_FLAG_VIDEO | DQ_FLAG_SKIN_THRESHOLDS | DQ_FLAG_EYE_SEARCH | extraFlags;
  return p;  // scanFrames 0: cycles of 5 frames; hold 7
}

// Runs the sequence and reports, per frame, the reported face nearest the
// truth (and how many faces were reported).
std::vector<Seen> RunSequence(const SequencePhoto& photo, const std::vector<FacePose>& poses,
                              const DqParams& params, std::vector<int32_t>* counts) {
  TestHeap heap;
  DqDetector* d = nullptr;
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &params, &d), 0);
  std::vector<Seen> seen;
  std::vector<uint8_t> rgb;
  for (const FacePose& pose : poses) {
    RenderSequenceFrame(photo, pose, kSequenceWidth, kSequenceHeight, &rgb);
    DqImage im{};
    im.size = sizeof(im);
    im.width = kSequenceWidth;
    im.height = kSequenceHeight;
    im.stride = 3 * kSequenceWidth;
    im.format = DQ_FORMAT_RGB24;
    im.data = rgb.data();
    const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
    EXPECT_TRUE(r == 0 || r == DQ_NO_FACE) << r;
    Seen s;
    int32_t n = 0;
    const double side = FaceSideInFrame(photo, pose);
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
      ++n;
      const double cx = f->rect.x + f->rect.width / 2.0, cy = f->rect.y + f->rect.height / 2.0;
      const double e = hypot(cx - pose.cx, cy - pose.cy) / side;
      if (!s.found || e < s.error) s = Seen{true, f->id, f->trackedOnly != 0, e};
    }
    if (counts) counts->push_back(n);
    seen.push_back(s);
  }
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
  return seen;
}

class VideoSequence : public ::testing::TestWithParam<Photo> {};

TEST_P(VideoSequence, FollowsTheFaceThroughTheSequence) {
  if (!kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)]) GTEST_SKIP() << "no upright model";
  const Photo p = GetParam();
  SequencePhoto photo;
  ASSERT_TRUE(LoadSequencePhoto(std::string(DQ_TEST_DATA) + "/" + p.file, &photo));
  photo.faceX = p.faceX;
  photo.faceY = p.faceY;
  photo.faceSide = p.faceSide;
  const std::vector<FacePose> poses = StandardSequence(p.faceSide);
  std::vector<int32_t> counts;
  const std::vector<Seen> seen = RunSequence(photo, poses, SequenceParams(), &counts);

  // Found within the first scan cycle (and its confirmation), then reported
  // in every frame up to the leaving, under one id, the box within 15 % of
  // the face's side from the true centre while the face is visible.
  int32_t first = -1;
  for (int32_t i = 0; i < 8 && first < 0; ++i) {
    if (seen[i].found) first = i;
  }
  ASSERT_GE(first, 0) << "face not found in the first cycle";
  const int32_t id = seen[first].id;
  double worst = 0;
  for (int32_t i = first; i < kLeaveFirst; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ASSERT_TRUE(seen[i].found);
    EXPECT_EQ(seen[i].id, id);
    EXPECT_EQ(counts[i], 1);
    if (i >= kCoverFirst && i <= kCoverLast) {
      EXPECT_TRUE(seen[i].trackedOnly);  // followed, not detected
      continue;
    }
    EXPECT_LE(seen[i].error, 0.15);
    worst = std::max(worst, seen[i].error);
  }
  // Detected again (not only followed) within two frames of the cover's end.
  EXPECT_FALSE(seen[kCoverLast + 2].trackedOnly);
  // The face left: its track goes within the hold (7 frames), and nothing is
  // reported while no face is in the frame.
  for (int32_t i = kOutFirst + 7; i <= kOutLast; ++i) {
    EXPECT_EQ(counts[i], 0) << "frame " << i;
  }
  // It comes back and is found again, under a new id.
  int32_t back = -1;
  for (int32_t i = kBackFirst; i < kSequenceFrames && back < 0; ++i) {
    if (seen[i].found) back = i;
  }
  ASSERT_GE(back, 0) << "face not found after coming back";
  EXPECT_LE(back, kBackFirst + 10);
  EXPECT_NE(seen[back].id, id);
  for (int32_t i = back; i < kSequenceFrames; ++i) {
    EXPECT_EQ(seen[i].id, seen[back].id) << "frame " << i;
  }
  printf("[ %s: found at frame %d, worst box error %.3f of the face side, found again %d ]\n",
         p.file, first, worst, back - kBackFirst);
}

INSTANTIATE_TEST_SUITE_P(Photos, VideoSequence, ::testing::ValuesIn(kPhotos));

// NV12 frames: the detector reads a one-buffer NV12 frame in place in the
// middle of a scan cycle. Fed the same frames by plane pointers (always
// copied), it must report the same faces. Every frame lives in its own
// buffer, freed after its call, so a frame kept past its call is a read of
// freed memory (the sanitizer build reports it); the adaptive cycle makes
// the face's leaving end a cycle on a frame read in place.
TEST(VideoSequenceNv12, InPlaceFramesGiveTheSameFaces) {
  if (!kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)]) GTEST_SKIP() << "no upright model";
  SequencePhoto photo;
  ASSERT_TRUE(LoadSequencePhoto(std::string(DQ_TEST_DATA) + "/grace_hopper_256.jpg", &photo));
  photo.faceX = 132;
  photo.faceY = 108;
  photo.faceSide = 98;
  std::vector<FacePose> poses = StandardSequence(photo.faceSide);
  poses.resize(kOutFirst + 4);
  const int32_t W = kSequenceWidth, H = kSequenceHeight;
  std::vector<std::vector<uint8_t>> nv12;
  std::vector<uint8_t> rgb;
  for (const FacePose& pose : poses) {
    RenderSequenceFrame(photo, pose, W, H, &rgb);
    std::vector<uint8_t> f(size_t(W) * H * 3 / 2);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
        f[size_t(y) * W + x] = static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
        if ((x & 1) == 0 && (y & 1) == 0) {
          uint8_t* c = &f[size_t(W) * H + size_t(y / 2) * W + x];
          c[0] = static_cast<uint8_t>((-11059 * p[0] - 21709 * p[1] + 32768 * p[2] + 8421375) >> 16);
          c[1] = static_cast<uint8_t>((32768 * p[0] - 27439 * p[1] - 5329 * p[2] + 8421375) >> 16);
        }
      }
    }
    nv12.push_back(std::move(f));
  }
  std::vector<std::vector<DqFace>> results[2];
  for (int32_t planes = 0; planes < 2; ++planes) {
    TestHeap heap;
    const DqParams params = SequenceParams(DQ_FLAG_ADAPTIVE_CYCLE);
    DqDetector* d = nullptr;
    ASSERT_EQ(DqDetectorCreate(heap.heap(), &params, &d), 0);
    for (const std::vector<uint8_t>& frame : nv12) {
      std::vector<uint8_t> copy(frame);  // freed right after the call
      DqImage im{};
      im.size = sizeof(im);
      im.width = W;
      im.height = H;
      im.stride = W;
      if (planes) {
        im.format = DQ_FORMAT_NV12_PLANES;
        im.plane0Stride = W;
        im.plane0 = copy.data();
        im.plane1Stride = W;
        im.plane1 = copy.data() + size_t(W) * H;
      } else {
        im.format = DQ_FORMAT_NV12_BUFFER;
        im.data = copy.data();
      }
      const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
      EXPECT_TRUE(r == 0 || r == DQ_NO_FACE) << r;
      std::vector<DqFace> faces;
      for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) faces.push_back(*f);
      results[planes].push_back(faces);
    }
    DqOps(d)->Destroy(d);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  int32_t withFace = 0;
  for (size_t i = 0; i < nv12.size(); ++i) {
    ASSERT_EQ(results[0][i].size(), results[1][i].size()) << "frame " << i;
    withFace += results[0][i].empty() ? 0 : 1;
    for (size_t k = 0; k < results[0][i].size(); ++k) {
      EXPECT_EQ(memcmp(&results[0][i][k], &results[1][i][k], sizeof(DqFace)), 0) << "frame " << i;
    }
  }
  EXPECT_GT(withFace, 20);
}

// A face that moves into the bottom-right corner, partly out of the frame,
// and is covered there: detection, following and patch tracking at the
// frame's last columns and rows.
TEST(VideoSequenceCorner, FaceInTheBottomRightCorner) {
  if (!kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)]) GTEST_SKIP() << "no upright model";
  SequencePhoto photo;
  ASSERT_TRUE(LoadSequencePhoto(std::string(DQ_TEST_DATA) + "/astronaut_256.jpg", &photo));
  photo.faceX = 111;
  photo.faceY = 57;
  photo.faceSide = 58;
  std::vector<FacePose> poses;
  for (int32_t i = 0; i < 30; ++i) {
    const double t = i < 20 ? i / 19.0 : 1.0;
    FacePose p{450 + t * (kSequenceWidth - 10 - 450), 300 + t * (kSequenceHeight - 10 - 300), 1.0, 0,
               i >= 22 && i < 27};
    poses.push_back(p);
  }
  std::vector<int32_t> counts;
  const std::vector<Seen> seen = RunSequence(photo, poses, SequenceParams(), &counts);
  int32_t found = 0;
  for (int32_t i = 0; i < 12; ++i) found += seen[i].found ? 1 : 0;
  EXPECT_GT(found, 4);
}

}  // namespace
