package com.lumetto.beautify;

public class BexPreprocessConfiguration {
  public int exposureStrength;
  public int whiteBalanceStrength;
}
