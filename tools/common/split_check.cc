// Prints the size of each part of every pack, to check the split by eye:
//   tool_split_check ../shared/data
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "split.h"

// Builds one Splitter for the data root, then reads each pack's list and counts the files that
// PartOf sends to each part. The first line of a list is skipped as its header, and the text
// before the first comma is the file name. A list that cannot be opened prints zeros.
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DATA_ROOT\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  toolsplit::Splitter s(root);
  const struct { const char* pack; const char* csv; } packs[] = {
      {"caltech36", "/faces/caltech36/index.csv"}, {"cuhk80", "/faces/cuhk80/points.csv"},
      {"utk200", "/faces/utk200/labels.csv"},      {"utkmore", "/faces/utkmore/labels.csv"},
      {"umist", "/faces/umist/index.csv"},         {"wider400", "/scenes/wider400/images.csv"},
  };
  for (const auto& p : packs) {
    std::ifstream in(root + p.csv);
    std::string line;
    std::getline(in, line);
    int n[3] = {0, 0, 0};
    while (std::getline(in, line)) {
      const std::string file = line.substr(0, line.find(','));
      // Part values 0, 1 and 2 index n directly.
      ++n[s.PartOf(p.pack, file)];
    }
    printf("%-10s train %6d  validation %6d  test %6d\n", p.pack, n[0], n[1], n[2]);
  }
  return 0;
}
