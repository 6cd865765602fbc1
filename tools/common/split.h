// One split of every data pack into training, validation and test parts,
// shared by the detector, landmark and classifier tools so that no face or
// photo a model trained on is ever scored as unseen by another.
//
//   train       what the models learn from
//   validation  every design choice and calibration reads only this part
//   test        read once, at the end of a piece of work, for the figures
//
// A file's part follows from a hash of its group key, so it does not depend
// on file order, thread count or which tool asks. Files that show the same
// person (where a pack tells) or near-identical pictures share a group key
// and so always fall on the same side:
//   cuhk80   LFW pictures by person name; "_YAW_ID_N" web pictures by ID;
//            other web pictures alone
//   utk200 / utkmore  no identity labels exist; utkmore's listed
//            near-duplicate pairs are joined (utk200 holds none)
//   umist    by subject
//   wider400 WIDER's own wider_val photos are the test part; wider_train
//            photos split into train and validation
//   caltech36, negatives  each file alone (no identity labels)
#pragma once

#include <map>
#include <string>

namespace toolsplit {

enum Part { kTrain = 0, kValidation = 1, kTest = 2 };

const char* PartName(Part p);

// Part of a group key: 70% train, 15% validation, 15% test.
Part PartOfKey(const std::string& groupKey);

// Group key of a file of a pack, as named in the pack's own label file
// ("cuhk80", "lfw_5590/Aaron_Eckhart_0001.jpg"); packs: caltech36, cuhk80,
// utk200, utkmore, umist, wider400, scenes, colour.
std::string GroupKey(const std::string& pack, const std::string& file);

class Splitter {
 public:
  // Reads what the packs under dataRoot say about groups (utkmore's
  // near-duplicate pairs, wider400's own split). Missing files are skipped.
  explicit Splitter(const std::string& dataRoot);
  Part PartOf(const std::string& pack, const std::string& file) const;

 private:
  std::map<std::string, std::string> utkmoreGroup_;  // file -> smallest name of its group
  std::map<std::string, bool> widerVal_;             // file -> in wider_val
};

}  // namespace toolsplit
