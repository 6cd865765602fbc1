package com.lumetto.image;

/**
 * Loads the face imaging library, {@code libBexJni}, for the two classes that
 * declare its natives ({@link com.lumetto.beautify.Bex} and {@link Image}).
 * Both call {@link #load()} from their static initialiser, so the library is
 * loaded once, whichever class is used first.
 */
public final class NativeLibrary {
  /** The library's name as {@link System#loadLibrary(String)} takes it. */
  public static final String NAME = "BexJni";

  static {
    System.loadLibrary(NAME);
  }

  private NativeLibrary() {}

  /** Makes sure the library is loaded; later calls do nothing. */
  public static void load() {}
}
