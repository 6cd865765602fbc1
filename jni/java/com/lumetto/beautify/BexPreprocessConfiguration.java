package com.lumetto.beautify;

/** Strengths of the exposure and white-balance correction of {@link Bex#jniPreprocess}. */
public class BexPreprocessConfiguration {
  public int exposureStrength;
  public int whiteBalanceStrength;
}
