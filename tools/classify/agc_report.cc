/*
 * Counts classifier answers against labels and prints the resulting figures. Add files each found
 * face into an age table and one of two gender tables whose rows are the truth and columns the
 * answer, so right answers lie on the diagonal. The accuracy methods and AgcPrintTally only read
 * these counts, and every ratio yields 0 or is left out when its denominator is 0. Callers count
 * pictures, unreadable and notFound themselves.
 */
#include "agc_report.h"

#include <cstdio>

namespace {

// Any class other than 4, 2 or 1 lands in column 3, undecided. AgcAgeClassOfAge returns only those
// three, so a truth index stays within the three rows.
int AgeIndex(int c) { return c == 4 ? 0 : c == 2 ? 1 : c == 1 ? 2 : 3; }

}  // namespace

void AgcTally::Add(const AgcPicture& pic, const AgcAnswer& a) {
  ++found;
  // An unclassified face is still tallied below; its zero classes land in the undecided and
  // no-gender columns.
  if (!a.classified) ++unclassified;
  age[AgeIndex(AgcAgeClassOfAge(pic.age))][AgeIndex(a.ageClass)]++;
  const int gi = pic.gender == 1 ? 0 : 1;
  const int gc = a.genderClass == 16 ? 0 : a.genderClass == 8 ? 1 : 2;
  if (pic.age >= 13) genderAdult[gi][gc]++;
  else genderChild[gi][gc]++;
  // Unlike the two tables, these counters mix all ages and leave out faces without a gender.
  if (a.genderClass != 0) {
    ++givenGender;
    givenGenderOk += a.genderClass == AgcGenderClassOfLabel(pic.gender);
  }
}

void AgcTally::AddEyeError(double e) {
  eyeErr += e;
  ++eyeErrN;
  // Both limits are strict and overlap: an error of 0.25 counts in both, one of exactly 0.20 only
  // in the first.
  eyeErrOver10 += e > 0.10;
  eyeErrOver20 += e > 0.20;
}

double AgcTally::AgeAccuracy() const {
  int ok = 0, all = 0;
  for (int r = 0; r < 3; ++r) {
    ok += age[r][r];
    // Column 3 is included, so undecided faces lower the accuracy: 80 right and 20 undecided give
    // 0.8.
    for (int c = 0; c < 4; ++c) all += age[r][c];
  }
  return all ? double(ok) / all : 0.0;
}

double AgcTally::GenderAdultAccuracy() const {
  const auto& g = genderAdult;
  const int n = g[0][0] + g[0][1] + g[0][2] + g[1][0] + g[1][1] + g[1][2];
  return n ? double(g[0][0] + g[1][1]) / n : 0.0;
}

double AgcTally::GenderGivenAccuracy() const {
  return givenGender ? double(givenGenderOk) / givenGender : 0.0;
}

void AgcPrintTally(const std::string& name, const AgcTally& t) {
  std::printf("== %s\n", name.c_str());
  if (t.pictures) {
    std::printf("pictures %d (unreadable %d); face not found %d (%.2f%%), found %d\n", t.pictures,
                t.unreadable, t.notFound, 100.0 * t.notFound / t.pictures, t.found);
  }
  std::printf("found but not classified (sampling region outside the picture) %d\n",
              t.unclassified);
  if (t.eyeErrN) {
    std::printf("detector eyes against teacher eyes: mean error %.3f eye distances over %d faces;"
                " above 0.10: %.1f%%, above 0.20: %.1f%%\n",
                t.eyeErr / t.eyeErrN, t.eyeErrN, 100.0 * t.eyeErrOver10 / t.eyeErrN,
                100.0 * t.eyeErrOver20 / t.eyeErrN);
  }
  std::printf("age classes (rows truth, columns answer)\n            4      2      1  undecided\n");
  int ok = 0, all = 0, undecided = 0;
  for (int r = 0; r < 3; ++r) {
    std::printf("  %-6s %6d %6d %6d %6d\n", r == 0 ? "4" : r == 1 ? "2" : "1", t.age[r][0],
                t.age[r][1], t.age[r][2], t.age[r][3]);
    ok += t.age[r][r];
    undecided += t.age[r][3];
    for (int c = 0; c < 4; ++c) all += t.age[r][c];
  }
  std::printf("age accuracy %.4f (%d of %d found faces); age undecided %.2f%%\n",
              all ? double(ok) / all : 0.0, ok, all, all ? 100.0 * undecided / all : 0.0);
  const auto& g = t.genderAdult;
  const int adults = g[0][0] + g[0][1] + g[0][2] + g[1][0] + g[1][1] + g[1][2];
  const int adultsOk = g[0][0] + g[1][1];
  // Leaves the faces without a gender out of the second ratio. With rows 40/5/5 and 4/45/1, 85 of
  // 100 are right, 0.85, but over the 94 given a gender it is 0.9043.
  const int adultsGiven = adults - g[0][2] - g[1][2];
  std::printf("gender, faces of 13 and over (rows truth, columns answer)\n"
              "              16      8   none\n  female %6d %6d %6d\n  male   %6d %6d %6d\n",
              g[0][0], g[0][1], g[0][2], g[1][0], g[1][1], g[1][2]);
  std::printf("gender accuracy over faces of 13 and over %.4f (%d of %d; no gender counts as"
              " wrong); %.4f over the %d of them given a gender; no gender %.2f%%\n",
              adults ? double(adultsOk) / adults : 0.0, adultsOk, adults,
              adultsGiven ? double(adultsOk) / adultsGiven : 0.0, adultsGiven,
              adults ? 100.0 * (adults - adultsGiven) / adults : 0.0);
  const auto& c = t.genderChild;
  std::printf("gender, faces under 13 (16/8/none): female %d/%d/%d, male %d/%d/%d\n", c[0][0],
              c[0][1], c[0][2], c[1][0], c[1][1], c[1][2]);
  std::printf("gender accuracy over every face given a gender %.4f (%d of %d)\n",
              t.GenderGivenAccuracy(), t.givenGenderOk, t.givenGender);
}
