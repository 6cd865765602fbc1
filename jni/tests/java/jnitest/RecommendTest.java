package jnitest;

import static jnitest.TestSupport.check;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Rgb;

/**
 * Recommended settings through the handle: every field filled within its
 * range, the rules of the face's gender class, and the refusals.
 */
public class RecommendTest {
  enum Rules { FEMALE, MALE, UNDECIDED, NONE }

  public static void main(String[] args) {
    Rules[] seen = new Rules[args.length];
    for (int i = 0; i < args.length; i++) seen[i] = photo(args[i]);
    // Each sample portrait's settings follow the rules of the gender class
    // the classifier gave it (both portraits show women; which class the
    // trained classifier answers is its own figure, not this binding's). The
    // rules of each class are checked apart on classes set by hand in the
    // engine's and the beautifier's own tests.
    for (int i = 0; i < seen.length; i++) {
      check(seen[i] == Rules.FEMALE || seen[i] == Rules.MALE,
          args[i] + ": settings follow the female or the male rules");
    }
    System.exit(TestSupport.finish());
  }

  static boolean in(int v, int lo, int hi) {
    return v >= lo && v <= hi;
  }

  static boolean colour(Rgb c) {
    return in(c.r, 0, 255) && in(c.g, 0, 255) && in(c.b, 0, 255);
  }

  // Which gender rules the settings follow (levels before any effect mask,
  // which does not apply to a face that was never analysed).
  static Rules rulesOf(BexConfiguration c) {
    boolean slimOrScore = c.faceSlimmingLevel == 68;
    if (c.blemishLevel == 190 && c.skinToningLevel == 36 && c.eyesEnhancementLevel == 100
        && (c.faceSlimmingLevel == 25 || slimOrScore)) {
      return Rules.FEMALE;
    }
    if (c.blemishLevel == 96 && c.skinToningLevel == 36 && c.eyesEnhancementLevel == 150
        && (c.faceSlimmingLevel == 35 || slimOrScore)) {
      return Rules.MALE;
    }
    if (c.blemishLevel == 96 && c.skinToningLevel == 0 && c.eyesEnhancementLevel == 100
        && (c.faceSlimmingLevel == 0 || slimOrScore)) {
      return Rules.UNDECIDED;
    }
    return Rules.NONE;
  }

  static BexConfiguration marked() {
    BexConfiguration c = new BexConfiguration();
    c.skinSmoothingLevel = -7;
    c.blushColor.r = -7;
    return c;
  }

  static Rules photo(String path) {
    int[] info = new int[4];
    long h = Bex.jniInit(path, 0, info);
    check(h != 0, "open " + path);
    BexFace face = new BexFace();
    face.id = 1;
    BexConfiguration before = marked();
    check(Bex.jniGetRecommendedConfigurations(h, face, before) == Bex.REFUSED,
        "no face before detection");
    check(before.skinSmoothingLevel == -7, "refusal writes nothing");
    check(Bex.jniDetectFaces(h) == 1, "one face on " + path);
    check(Bex.jniGetFaceByIndex(h, 0, face) == 1, "face 0");

    BexConfiguration c = marked();
    check(Bex.jniGetRecommendedConfigurations(h, face, c) == Bex.DONE, "recommend");
    check(in(c.skinSmoothingLevel, 0, 255) && in(c.skinSmoothingMode, 1, 2)
        && in(c.skinSmoothingType, 1, 3), "smoothing");
    check(in(c.eyesEnhancementLevel, 0, 255) && in(c.teethWhiteningLevel, 0, 255), "eyes, teeth");
    check(in(c.skinToningLevel, 0, 255) && in(c.skinToningMode, 1, 2)
        && in(c.skinToningType, 1, 5) && colour(c.foundationColor), "toning");
    check(in(c.eyesEnlargementLevel, 0, 255) && c.deflashLevel == 0
        && in(c.faceSlimmingLevel, 0, 255), "enlargement, deflash, slimming");
    check(c.catchlightLevel == 0 && in(c.catchlightType, 1, 5), "catchlight");
    check(c.blushLevel == 0 && colour(c.blushColor), "blush");
    check(c.mascaraLevel == 0 && in(c.mascaraTopType, 0, 6) && in(c.mascaraBottomType, 0, 6),
        "mascara");
    check(c.eyeshadowLevel == 0 && in(c.eyeshadowType, 0, 4) && colour(c.eyeShadowColor1)
        && colour(c.eyeShadowColor2) && colour(c.eyeShadowColor3), "eyeshadow");
    check(c.lipstickLevel == 0 && colour(c.lipstickColor), "lipstick");
    check(c.eyelinerLevel == 0 && in(c.eyelinerType, 0, 6), "eyeliner");
    check(c.liplinerLevel == 0 && colour(c.liplinerColor), "lip liner");
    check(c.lipsharpeningLevel == 0 && in(c.lipsharpeningType, 0, 3), "lip sharpening");
    check(in(c.eyeCirclesLevel, 0, 255) && in(c.blemishLevel, 0, 255), "circles, blemish");
    check(c.foundationColor.r == 254 && c.foundationColor.g == 140 && c.foundationColor.b == 107,
        "foundation colour");
    check(c.lipstickColor.r == 254 && c.lipstickColor.g == 107 && c.lipstickColor.b == 140,
        "lipstick colour");
    Rules rules = rulesOf(c);
    check(rules != Rules.NONE, "the settings follow one gender's rules");
    System.out.println(path + ": " + rules + ", smoothing " + c.skinSmoothingLevel + " type "
        + c.skinSmoothingType + ", teeth " + c.teethWhiteningLevel + ", slimming "
        + c.faceSlimmingLevel + ", eyes enlargement " + c.eyesEnlargementLevel);

    // The same again: a face never analysed is classified again, with the
    // same answer.
    BexConfiguration again = marked();
    check(Bex.jniGetRecommendedConfigurations(h, face, again) == Bex.DONE, "recommend again");
    check(again.skinSmoothingLevel == c.skinSmoothingLevel && rulesOf(again) == rules,
        "repeatable");

    // Once analysed, the face keeps its classes and only its applicable
    // effects keep their levels.
    check(Bex.jniAnalyzeFaces(h, 1, new BexFace[] {face}) == 1, "analyse");
    BexConfiguration analysed = marked();
    check(Bex.jniGetRecommendedConfigurations(h, face, analysed) == Bex.DONE, "recommend analysed");
    int mask = face.faceFeatures;
    int[][] levels = {{0, analysed.skinSmoothingLevel}, {1, analysed.eyesEnhancementLevel},
        {2, analysed.teethWhiteningLevel}, {3, analysed.skinToningLevel},
        {4, analysed.eyesEnlargementLevel}, {5, analysed.deflashLevel},
        {6, analysed.faceSlimmingLevel}, {15, analysed.eyeCirclesLevel},
        {16, analysed.blemishLevel}};
    for (int[] l : levels) {
      check((mask & (1 << l[0])) != 0 || l[1] == 0, "effect " + l[0] + " off where not applicable");
    }
    // Where the effects the rules set apply, the settings follow one gender's
    // rules (the analysis's own classes).
    if ((mask & 0x1004A) == 0x1004A) check(rulesOf(analysed) != Rules.NONE, "analysed rules");
    System.out.println(path + " analysed: effects 0x" + Integer.toHexString(mask) + ", slimming "
        + analysed.faceSlimmingLevel + ", eyes enlargement " + analysed.eyesEnlargementLevel);

    // Refusals: a null configuration, one without a colour object, an
    // unknown face, handle 0.
    check(Bex.jniGetRecommendedConfigurations(h, face, null) == Bex.REFUSED, "null configuration");
    BexConfiguration holey = marked();
    holey.eyeShadowColor2 = null;
    check(Bex.jniGetRecommendedConfigurations(h, face, holey) == Bex.REFUSED, "null colour");
    check(holey.skinSmoothingLevel == -7 && holey.blushColor.r == -7, "nothing written");
    BexFace stranger = new BexFace();
    stranger.id = 99;
    check(Bex.jniGetRecommendedConfigurations(h, stranger, marked()) == Bex.REFUSED, "unknown id");
    check(Bex.jniGetRecommendedConfigurations(h, null, marked()) == Bex.REFUSED, "null face");
    check(Bex.jniGetRecommendedConfigurations(0, face, marked()) == Bex.REFUSED, "handle 0");
    Bex.jniUninit(h);
    return rules;
  }
}
