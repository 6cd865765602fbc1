// Runs the face detector's video mode over the frames of a folder (JPEG and
// PGM files, in name order) and prints, per frame, the faces with their ids:
//
//   frame 0003 walk_0003.jpg result 0 faces 1
//     id 1 rect 212 96 120 120 roll -4 out-of-plane 0 confidence 380 detected eyes 2
//
// "followed" in place of "detected" marks a face kept by following it after
// detection lost it. Options: --flags N (the detector's option flags, the
// video bit is always added; default video, skin thresholds and eye search)
// and --scan-frames N (frames over which one full scan is spread, 1..10;
// default 5).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dq/detector.h"
#include "frame_file.h"

namespace {

bool IsFrameName(const char* name) {
  const char* dot = strrchr(name, '.');
  if (!dot || name[0] == '.') return false;
  return strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0 ||
         strcasecmp(dot, ".pgm") == 0;
}

bool ParseNumber(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 0);
  if (!end || *end != 0 || end == text || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Usage() {
  fprintf(stderr, "usage: dq_video [--flags N] [--scan-frames N] FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long flags = DQ_FLAG_VIDEO | DQ_FLAG_SKIN_THRESHOLDS | DQ_FLAG_EYE_SEARCH;
  long scanFrames = 5;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 0, 0xFFFFFFFFL, &flags)) return Usage();
    } else if (strcmp(argv[i], "--scan-frames") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 1, 10, &scanFrames)) return Usage();
    } else if (argv[i][0] == '-' || folder) {
      return Usage();
    } else {
      folder = argv[i];
    }
  }
  if (!folder) return Usage();

  DIR* dir = opendir(folder);
  if (!dir) {
    fprintf(stderr, "dq_video: cannot read folder %s\n", folder);
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (IsFrameName(e->d_name)) names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    fprintf(stderr, "dq_video: no JPEG or PGM frames in %s\n", folder);
    return 1;
  }

  DqParams params{};
  params.size = sizeof(params);
  params.flags = static_cast<uint32_t>(flags) | DQ_FLAG_VIDEO;
  params.scanFrames = static_cast<uint32_t>(scanFrames);
  DqDetector* d = nullptr;
  const int32_t created = DqDetectorCreate(&DefaultHeap, &params, &d);
  if (created < 0) {
    fprintf(stderr, "dq_video: the detector refused the parameters (%d)\n", created);
    return 1;
  }
  int status = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string path = std::string(folder) + "/" + names[k];
    FrameFile frame;
    std::string error;
    if (!ReadFrameFile(path, &frame, &error)) {
      fprintf(stderr, "dq_video: %s: %s\n", names[k].c_str(), error.c_str());
      status = 1;
      continue;
    }
    DqImage im{};
    im.size = sizeof(im);
    im.width = static_cast<uint32_t>(frame.width);
    im.height = static_cast<uint32_t>(frame.height);
    im.stride = frame.width * frame.channels;
    im.format = frame.channels == 1 ? DQ_FORMAT_GREY : DQ_FORMAT_RGB24;
    im.data = frame.pixels.data();
    const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
    std::vector<const DqFace*> faces;
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
      faces.push_back(f);
    }
    printf("frame %04zu %s result %d faces %zu\n", k, names[k].c_str(), r, faces.size());
    for (const DqFace* f : faces) {
      const int eyes = (f->firstEye.width > 0 ? 1 : 0) + (f->secondEye.width > 0 ? 1 : 0);
      printf("  id %d rect %d %d %d %d roll %d out-of-plane %d confidence %d %s eyes %d\n", f->id,
             f->rect.x, f->rect.y, f->rect.width, f->rect.height, f->roll, f->outOfPlane,
             f->confidence, f->trackedOnly ? "followed" : "detected", eyes);
    }
  }
  DqOps(d)->Destroy(d);
  return status;
}
