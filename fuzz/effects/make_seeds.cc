// Writes the seed corpus of the template decoder's fuzz target: the built-in
// catchlight streams (luma and alpha, with clear codes) and a few streams of
// the encoder (an end code alone, a long run, a header announcing more than
// follows).
//   build-normal/fuzz/effects/face_fuzz_seeds fuzz/corpus
#include <stdio.h>

#include <string>
#include <vector>

#include "fx/lzw_encoder.h"
#include "fx/templates.h"

namespace {

bool Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: face_fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/face_templates/";
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    const PackedTemplate* p = kCatchlightTemplates[i]->packed;
    ok = ok && Write(dir + "catchlight" + std::to_string(i), p->stream, p->streamLength);
  }
  const std::vector<uint8_t> end = fxlzw::Encode(std::vector<uint8_t>{});
  ok = ok && Write(dir + "end_only", end.data(), end.size());
  const std::vector<uint8_t> run = fxlzw::Encode(std::vector<uint8_t>(3000, 7));
  ok = ok && Write(dir + "long_run", run.data(), run.size());
  std::vector<uint8_t> header = {64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 9};
  const std::vector<uint8_t> cut = fxlzw::Encode(header);
  ok = ok && Write(dir + "short_plane", cut.data(), cut.size());
  if (!ok) {
    fprintf(stderr, "cannot write the seeds in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
