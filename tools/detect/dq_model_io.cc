#include "dq_model_io.h"

#include <stdio.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "dq/model.h"

bool SaveTrainedModel(const std::string& path, const TrainedModel& m) {
  std::ofstream o(path);
  if (!o) return false;
  o << "model " << m.id << " " << m.side << " " << m.rects.size() << " " << m.blocks.size() << "\n";
  auto rec = [&](const TrainedRecord& r, const std::vector<int16_t>& lut) {
    o << int(r.kind) << " " << int(r.x) << " " << int(r.y) << " " << int(r.w) << " " << int(r.h)
      << " " << int(r.shift);
    for (int16_t v : lut) o << " " << v;
    o << "\n";
  };
  for (size_t i = 0; i < m.rects.size(); ++i) rec(m.rects[i], m.rectLuts[i]);
  for (size_t i = 0; i < m.blocks.size(); ++i) rec(m.blocks[i], m.blockLuts[i]);
  for (int c = 0; c < 2; ++c) {
    const TrainedCascade& k = m.cascade[c];
    o << "cascade " << k.offset << " " << k.scale << " " << k.offsetRaise << "\n";
    for (int s = 0; s < 2; ++s) {
      for (size_t i = 0; i < k.order[s].size(); ++i) o << k.order[s][i] << " " << k.thresholds[s][i] << " ";
      o << "\n";
    }
  }
  o << "notes\n" << m.notes;
  return static_cast<bool>(o);
}

bool LoadTrainedModel(const std::string& path, TrainedModel* m) {
  std::ifstream in(path);
  if (!in) return false;
  std::string word;
  size_t nr = 0, nb = 0;
  in >> word >> m->id >> m->side >> nr >> nb;
  if (word != "model" || nr > 1000 || nb > 1000) return false;
  auto rec = [&](TrainedRecord* r, std::vector<int16_t>* lut, size_t entries) {
    int v[6];
    for (int& x : v) in >> x;
    r->kind = uint8_t(v[0]); r->x = uint8_t(v[1]); r->y = uint8_t(v[2]);
    r->w = uint8_t(v[3]); r->h = uint8_t(v[4]); r->shift = uint8_t(v[5]);
    lut->assign(entries, 0);
    for (auto& e : *lut) in >> e;
  };
  m->rects.resize(nr); m->rectLuts.resize(nr);
  m->blocks.resize(nb); m->blockLuts.resize(nb);
  for (size_t i = 0; i < nr; ++i) rec(&m->rects[i], &m->rectLuts[i], 64);
  for (size_t i = 0; i < nb; ++i) rec(&m->blocks[i], &m->blockLuts[i], 256);
  for (int c = 0; c < 2; ++c) {
    TrainedCascade& k = m->cascade[c];
    in >> word;
    if (word != "cascade") return false;
    // "cascade OFFSET SCALE [RAISE]" (files without the raise have none).
    std::string line;
    std::getline(in, line);
    std::istringstream ls(line);
    ls >> k.offset >> k.scale;
    if (!ls) return false;
    if (!(ls >> k.offsetRaise)) k.offsetRaise = 0;
    for (int s = 0; s < 2; ++s) {
      const size_t n = s == 0 ? nr : nb;
      k.order[s].resize(n);
      k.thresholds[s].resize(n);
      for (size_t i = 0; i < n; ++i) in >> k.order[s][i] >> k.thresholds[s][i];
    }
  }
  in >> word;
  std::getline(in, word);
  std::stringstream rest;
  rest << in.rdbuf();
  m->notes = rest.str();
  return static_cast<bool>(in) || in.eof();
}

namespace {

const uint32_t kIds[7] = {4, 5, 6, 7, 9, 13, 2};

// Cascade slots a model fills: (table, roll) pairs.
struct Slot {
  int table, roll;
};
std::vector<Slot> SlotsOf(uint32_t id) {
  std::vector<Slot> s;
  const int r4[] = {0, 90, 180, 270};
  const int r5[] = {30, 60, 120, 150, 210, 240, 300, 330};
  const int r6[] = {45, 135, 225, 315};
  switch (id) {
    case 4: for (int r : r4) s.push_back({0, r}); break;
    case 5: for (int r : r5) s.push_back({0, r}); break;
    case 6: for (int r : r6) s.push_back({0, r}); break;
    case 7:
      for (int r : r4) s.push_back({0, r});
      for (int r : r5) s.push_back({0, r});
      for (int r : r6) s.push_back({0, r});
      break;
    case 9: for (int r : r4) { s.push_back({1, r}); s.push_back({2, r}); } break;
    case 13: for (int r : r4) { s.push_back({3, r}); s.push_back({4, r}); } break;
    default: break;
  }
  return s;
}

}  // namespace

struct BuiltSet {
  DqModelSet set{};
  struct One {
    std::vector<int16_t> luts;
    std::vector<DqRectClassifier> rects[2];
    std::vector<DqBlockClassifier> blocks[2];
    DqStage stages[2][2];
    DqCascade cascades[2];
  };
  std::vector<std::unique_ptr<One>> models;
};

BuiltSet* BuildModelSet(const std::vector<TrainedModel>& models) {
  BuiltSet* b = new BuiltSet();
  for (const TrainedModel& m : models) {
    auto one = std::make_unique<BuiltSet::One>();
    const size_t nr = m.rects.size(), nb = m.blocks.size();
    for (const auto& l : m.rectLuts) one->luts.insert(one->luts.end(), l.begin(), l.end());
    for (const auto& l : m.blockLuts) one->luts.insert(one->luts.end(), l.begin(), l.end());
    const bool eye = m.id == 2;
    for (int c = 0; c < 2; ++c) {
      const TrainedCascade& k = m.cascade[c];
      for (size_t i = 0; i < nr; ++i) {
        const int32_t j = k.order[0][i];
        const TrainedRecord& t = m.rects[j];
        DqRectClassifier r{};
        r.threshold = k.thresholds[0][i];
        r.kind = t.kind; r.x = t.x; r.y = t.y; r.w = t.w; r.h = t.h; r.shift = t.shift;
        r.lut = one->luts.data() + 64 * j;
        one->rects[c].push_back(r);
      }
      for (size_t i = 0; i < nb; ++i) {
        const int32_t j = k.order[1][i];
        const TrainedRecord& t = m.blocks[j];
        DqBlockClassifier r{};
        r.threshold = k.thresholds[1][i];
        r.kind = t.kind; r.x = t.x; r.y = t.y;
        r.lut = one->luts.data() + 64 * nr + 256 * j;
        one->blocks[c].push_back(r);
      }
      one->stages[c][0] = DqStage{one->rects[c].data(), uint32_t(nr), kDqRectStride};
      one->stages[c][1] = DqStage{one->blocks[c].data(), uint32_t(nb), kDqBlockStride};
      DqCascade& cc = one->cascades[c];
      cc.stages = one->stages[c];
      cc.stageCount = 2;
      cc.modelTag = eye ? kDqEyeModelTag : kDqFaceModelTag;
      cc.offset = k.offset;
      cc.scale = k.scale;
      cc.weakCount = uint32_t(nr + nb);
      cc.lutInfo = DqMakeLutInfo(uint32_t(one->luts.size() * 2), m.id);
      cc.lutBlock = one->luts.data();
    }
    if (eye) {
      b->set.eye = &one->cascades[0];
    } else {
      for (const Slot& s : SlotsOf(m.id)) {
        const int k = s.roll / 15;
        b->set.cascades[s.table][DqCascadeSlot(k, m.side, 0)] = &one->cascades[0];
        b->set.cascades[s.table][DqCascadeSlot(k, m.side, 1)] = &one->cascades[1];
      }
    }
    b->models.push_back(std::move(one));
  }
  return b;
}

const DqModelSet* BuiltSetModels(const BuiltSet* b) { return &b->set; }
void FreeBuiltSet(BuiltSet* b) { delete b; }

bool WriteModelTables(const std::string& path, const std::vector<TrainedModel>& models) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fprintf(f, "// Generated by dq_train (tools/detect) from the data packs; do not edit.\n");
  fprintf(f, "// The detector's trained model set: see detect/MODEL.md.\n");
  fprintf(f, "#include \"dq/model.h\"\n\nnamespace {\n\n");
  const TrainedModel* byId[14] = {};
  for (const TrainedModel& m : models) byId[m.id] = &m;
  for (uint32_t id : kIds) {
    const TrainedModel* m = byId[id];
    if (!m) continue;
    const size_t nr = m->rects.size(), nb = m->blocks.size();
    fprintf(f, "// Model %u: %zu rectangle and %zu block-pattern classifiers.\n", id, nr, nb);
    fprintf(f, "const int16_t kLut%u[%zu] = {\n", id, nr * 64 + nb * 256);
    auto lut = [&](const std::vector<int16_t>& l) {
      for (size_t i = 0; i < l.size(); ++i) {
        fprintf(f, "%s%d,", i % 16 == 0 ? "  " : " ", l[i]);
        if (i % 16 == 15) fprintf(f, "\n");
      }
    };
    for (const auto& l : m->rectLuts) lut(l);
    for (const auto& l : m->blockLuts) lut(l);
    fprintf(f, "};\n");
    const int ncasc = id == 2 ? 1 : 2;
    for (int c = 0; c < ncasc; ++c) {
      const TrainedCascade& k = m->cascade[c];
      fprintf(f, "const DqRectClassifier kRects%u_%d[%zu] = {\n", id, c, nr);
      for (size_t i = 0; i < nr; ++i) {
        const int32_t j = k.order[0][i];
        const TrainedRecord& t = m->rects[j];
        fprintf(f, "  {%d, %u, %u, %u, %u, %u, %u, {0, 0}, kLut%u + %d},\n", k.thresholds[0][i], t.kind,
                t.x, t.y, t.w, t.h, t.shift, id, 64 * j);
      }
      fprintf(f, "};\n");
      fprintf(f, "const DqBlockClassifier kBlocks%u_%d[%zu] = {\n", id, c, nb);
      for (size_t i = 0; i < nb; ++i) {
        const int32_t j = k.order[1][i];
        const TrainedRecord& t = m->blocks[j];
        fprintf(f, "  {%d, %u, %u, %u, 0, kLut%u + %zu},\n", k.thresholds[1][i], t.kind, t.x, t.y, id,
                64 * nr + 256 * size_t(j));
      }
      fprintf(f, "};\n");
      fprintf(f, "const DqStage kStages%u_%d[2] = {{kRects%u_%d, %zu, kDqRectStride}, {kBlocks%u_%d, %zu, kDqBlockStride}};\n",
              id, c, id, c, nr, id, c, nb);
      fprintf(f, "const DqCascade kCascade%u_%d = {kStages%u_%d, 2, %s, %d, %u, %zu, DqMakeLutInfo(%zu, %u), kLut%u};\n\n",
              id, c, id, c, id == 2 ? "kDqEyeModelTag" : "kDqFaceModelTag", k.offset, k.scale, nr + nb,
              (nr * 64 + nb * 256) * 2, id, id);
    }
  }
  fprintf(f, "}  // namespace\n\n");
  // Slot table.
  const char* slots[5][96] = {};
  static char names[14][2][24];
  for (uint32_t id : kIds) {
    if (!byId[id] || id == 2) continue;
    snprintf(names[id][0], sizeof(names[id][0]), "&kCascade%u_0", id);
    snprintf(names[id][1], sizeof(names[id][1]), "&kCascade%u_1", id);
    for (const Slot& s : SlotsOf(id)) {
      const int k = s.roll / 15;
      slots[s.table][DqCascadeSlot(k, byId[id]->side, 0)] = names[id][0];
      slots[s.table][DqCascadeSlot(k, byId[id]->side, 1)] = names[id][1];
    }
  }
  fprintf(f, "const DqModelSet kDqModelSet = {\n  {\n");
  for (int t = 0; t < 5; ++t) {
    fprintf(f, "    {");
    for (int i = 0; i < 96; ++i) {
      if (i % 8 == 0) fprintf(f, "\n      ");
      fprintf(f, "%s,%s", slots[t][i] ? slots[t][i] : "nullptr", i % 8 == 7 ? "" : " ");
    }
    fprintf(f, "\n    },\n");
  }
  fprintf(f, "  },\n  %s,\n};\n", byId[2] ? "&kCascade2_0" : "nullptr");
  return fclose(f) == 0;
}
