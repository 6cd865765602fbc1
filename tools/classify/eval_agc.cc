// Measures the compiled classifier the way the run time uses it: each
// labelled picture of one part of the shared split is decoded by the
// binding's decoder and set in its frame, the engine's BexEngineDetectFaces
// finds the faces (its face box and its eyes), and the classifier runs on the
// engine's 640-pixel gray copy with the engine's configuration. Nothing of
// the labels or teacher points reaches the classifier; the teacher points
// only measure how far the detector's eyes lie from them.
//
// Faces the detector does not find are counted and left out of the
// accuracies. A face found but not classified (its sampling region leaves the
// picture) answers age and gender 0 and counts as undecided.
//
// usage: agc_eval DATA_ROOT [--part validation|test] [--threads N] [--limit N]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agc_data.h"
#include "agc_report.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_ROOT [--part validation|test] [--threads N] [--limit N]\n",
                 argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  toolsplit::Part part = toolsplit::kValidation;
  int threads = 6, limit = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--part")) {
      const std::string p = argv[i + 1];
      if (p == "test") part = toolsplit::kTest;
      else if (p == "validation") part = toolsplit::kValidation;
      else if (p == "train") part = toolsplit::kTrain;
      else return 2;
    }
    if (!std::strcmp(argv[i], "--threads")) threads = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--limit")) limit = std::stoi(argv[i + 1]);
  }
  AgcQuietLog();
  std::vector<AgcPicture> pics;
  for (const AgcPicture& p : AgcListPictures(root, limit))
    if (p.part == part) pics.push_back(p);

  struct Outcome {
    bool read = false, found = false;
    AgcAnswer answer;
    double eyeErr = -1;
  };
  std::vector<Outcome> out(pics.size());
  AgcParallelFor(static_cast<int32_t>(pics.size()), threads, [&](int32_t i) {
    AgcYuyv photo;
    int32_t frame = 0;
    if (!AgcLoadPhoto(root, pics[i], false, &photo, &frame)) return;
    out[i].read = true;
    AgcEngineView view;
    if (!AgcEngineViewOf(photo, &view) || view.chosen < 0) return;
    out[i].found = true;
    AgcClassifyView(view, &out[i].answer);
    const AgcPicture& p = pics[i];
    if (p.hasTeacher && view.lx != 0 && view.rx != 0) {
      const double tlx = p.tlx + frame, tly = p.tly + frame, trx = p.trx + frame,
                   tr_y = p.try_ + frame;
      const double d = std::hypot(trx - tlx, tr_y - tly);
      const double e = (std::hypot(view.lx - tlx, view.ly - tly) +
                        std::hypot(view.rx - trx, view.ry - tr_y)) / 2;
      if (d > 0) out[i].eyeErr = e / d;
    }
  });

  AgcTally packs[2], total;
  for (size_t i = 0; i < pics.size(); ++i) {
    const AgcPicture& p = pics[i];
    for (AgcTally* t : {&packs[p.pack == "utk200" ? 0 : 1], &total}) {
      ++t->pictures;
      if (!out[i].read) ++t->unreadable;
      else if (!out[i].found) ++t->notFound;
      else t->Add(p, out[i].answer);
      if (out[i].eyeErr >= 0) t->AddEyeError(out[i].eyeErr);
    }
  }
  std::printf("part %s\n", toolsplit::PartName(part));
  AgcPrintTally("utk200", packs[0]);
  AgcPrintTally("utkmore", packs[1]);
  AgcPrintTally("both packs", total);
  return 0;
}
