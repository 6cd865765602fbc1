// Figures of the age and gender classifier over a set of labelled faces, as
// both the evaluation program and the training tool report them.
#pragma once

#include <string>

#include "agc_data.h"

struct AgcTally {
  int pictures = 0, unreadable = 0, notFound = 0, found = 0, unclassified = 0;
  int age[3][4] = {};          // truth 4/2/1 x answer 4/2/1/undecided
  int genderAdult[2][3] = {};  // truth female/male, 13 and over x answer 16/8/none
  int genderChild[2][3] = {};  // the same under 13
  int givenGender = 0, givenGenderOk = 0;
  double eyeErr = 0;  // summed detector eye error in eye distances
  int eyeErrN = 0, eyeErrOver10 = 0, eyeErrOver20 = 0;

  // One found face: its labels and the classifier's answer.
  void Add(const AgcPicture& pic, const AgcAnswer& answer);
  void AddEyeError(double e);
  double AgeAccuracy() const;
  double GenderAdultAccuracy() const;  // no gender counts as wrong
  double GenderGivenAccuracy() const;  // over every face given a gender
};

void AgcPrintTally(const std::string& name, const AgcTally& t);
