package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The log lines of the natives, tag "LMBEX_JNI": each call appends exactly
 * the expected lines, in order, at the expected priority. The platform log
 * writes to the file named by BEX_PLATFORM_LOG_FILE (set by the test
 * runner), given here as the first argument.
 */
public class LogTest {
  static File log;
  static int seen = 0;

  public static void main(String[] args) throws Exception {
    log = new File(args[0]);
    String sample = args[1];
    Files.deleteIfExists(log.toPath());

    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    expect("jniInit",
        "jniInit",
        "gGetYuv  file=" + sample,
        "getYuv jpeg_read_header",
        "getYuv JPEG File Information: ",
        "getYuv Image width and height: 512 pixels and 512 pixels.",
        "getYuv Color components per pixel: 3.",
        "getYuv Color space: 3.",
        "getYUV jpeg_start_decompress 1",
        "getYUV Output width and height: 512x512 orientation: 0.",
        "getYUV rotating 0 deg image",
        "getYuv done",
        "jniInit read original image %p 512x512 successfully",
        "jniInit memcpy processed image",
        "jniInit wrapper addr=" + hex(h));

    Bex.jniInit("/nonexistent/none.jpg", 0, new int[4]);
    expect("jniInit of a missing file",
        "jniInit", "gGetYuv  file=/nonexistent/none.jpg",
        "E:Error opening jpeg file /nonexistent/none.jpg\n!", "jniInit cannot read original image");

    int n = Bex.jniDetectFaces(h);
    expect("jniDetectFaces",
        "jniDetectFaces",
        "detectFaces ptr=0x" + hex(h).toLowerCase() + " buffer=%p width=512 height=512",
        "detectFaces status " + (n > 0 ? 0 : 97) + ", faceCnt " + n);
    Bex.jniDetectFaces(0);
    expect("jniDetectFaces(0)", "jniDetectFaces", "detectFaces wrapper is NULL");

    BexFace face = new BexFace();
    if (n > 0) {
      Bex.jniGetFaceByIndex(h, 0, face);
      expect("jniGetFaceByIndex",
          "getFace ptr=" + hex(h) + " index=0 face=%X",
          "getFace rectangle=" + face.rcFace.left + "," + face.rcFace.top + ","
              + face.rcFace.width + "," + face.rcFace.height + " eyes= " + face.ptLeftEye.x
              + "," + face.ptLeftEye.y + " - " + face.ptRightEye.x + "," + face.ptRightEye.y
              + " mouth=" + face.ptMouth.x + "," + face.ptMouth.y);
    }
    Bex.jniGetFaceByIndex(h, n, face);
    expect("jniGetFaceByIndex out of range", "getFace ptr=" + hex(h) + " index=" + n + " face=%X");

    byte[] buffer = new byte[512 * 512 * 2];
    Image.jniGetProcessedImage(h, buffer);
    expect("jniGetProcessedImage", "jniGetProcessedImage started", "jniGetProcessedImage done");
    Image.jniGetOriginalImage(h, buffer);
    expect("jniGetOriginalImage", "jniGetOriginalImage started", "jniGetOriginalImage done");
    Bex.jniUpdateOriginalImage(h);
    expect("jniUpdateOriginalImage", "jniUpdateOriginalImage", "jniUpdateOriginalImage end");
    Bex.jniInitProcessedImage(h);
    expect("jniInitProcessedImage", "jniInitProcessedImage", "jniInitProcessedImage end");

    // JPEG bytes: the conversion's lines, then the encoder's, inside the
    // native's own two.
    byte[] jpegOut = new byte[512 * 512 * 3];
    check(Image.jniGetProcessedJpegData(h, jpegOut, jpegOut.length, 90) > 0, "JPEG bytes");
    expect("jniGetProcessedJpegData",
        "jniGetProcessedJpegData started",
        "convert_yuyv_rgb888 WxH=512x512 outputbuffer=%x",
        "convert_yuyv_rgb888 done",
        "saveRGBAsJpegMem 512X512 quality:90 buffer:0x%p",
        "jniGetProcessedJpegData done");
    Image.jniGetProcessedJpegData(h, jpegOut, jpegOut.length, 101);
    expect("jniGetProcessedJpegData at quality 101",
        "jniGetProcessedJpegData started",
        "convert_yuyv_rgb888 WxH=512x512 outputbuffer=%x",
        "convert_yuyv_rgb888 done",
        "saveRGBAsJpegMem invalid arguments",
        "jniGetProcessedJpegData done");
    File saved = File.createTempFile("bexjni_", "_log.jpg");
    saved.deleteOnExit();
    check(Image.jniSaveProcessedImage(h, saved.getPath(), 90) == 0, "JPEG file");
    expect("jniSaveProcessedImage",
        "convert_yuyv_rgb888 WxH=512x512 outputbuffer=%x",
        "convert_yuyv_rgb888 done",
        "saveRGBAsJpeg 512X512 quality:90 buffer:0x%p");

    Bex.jniUninit(h);
    expect("jniUninit", "jniUninit", "jniUninit wrapper=" + hex(h));
    Bex.jniUninit(0);
    expect("jniUninit(0)", "jniUninit");

    // A released handle: each native logs its own first line, then the
    // refusal at error priority, and nothing else.
    Bex.jniUninit(h);
    expect("jniUninit of a released handle", "jniUninit", "E:jniUninit unknown handle=" + hex(h));
    Bex.jniDetectFaces(h);
    expect("jniDetectFaces of a released handle",
        "jniDetectFaces", "E:jniDetectFaces unknown handle=" + hex(h));
    Image.jniGetProcessedImage(h, buffer);
    expect("jniGetProcessedImage of a released handle",
        "jniGetProcessedImage started", "E:jniGetProcessedImage unknown handle=" + hex(h));
    check(Image.jniSaveProcessedImage(h, saved.getPath(), 90) == -1, "save on a released handle");
    expect("jniSaveProcessedImage of a released handle",
        "E:jniSaveProcessedImage unknown handle=" + hex(h));
    Bex.jniGetWbGrade(-1);
    expect("jniGetWbGrade of a made-up handle",
        "jniGetWbGrade", "E:jniGetWbGrade unknown handle=FFFFFFFF");

    byte[] yuy2 = new byte[640 * 480 * 2];
    int[] rawInfo = {ImageFormat.YUY2, 640, 480, 0};
    long r = Bex.jniInitWithBuffer(yuy2, 0, rawInfo);
    expect("jniInitWithBuffer YUY2",
        "jniInitWithBuffer with raw image",
        "jniInitWithBuffer original image size 640x480",
        "jniInitWithBuffer raw image format: YUY2",
        "jniInitWithBuffer memcpy processed image %p",
        "jniInitWithBuffer wrapper addr=" + hex(r));
    Bex.jniUninit(r);
    expect("jniUninit raw", "jniUninit", "jniUninit wrapper=" + hex(r));

    int[] yv12Info = {ImageFormat.YV12, 640, 480, 0};
    check(Bex.jniInitWithBuffer(yuy2, 90, yv12Info) == 0, "YV12 refused");
    expect("jniInitWithBuffer YV12",
        "jniInitWithBuffer with raw image",
        "jniInitWithBuffer original image size 480x640",
        "jniInitWithBuffer raw image format: YV12 not support!");

    byte[] jpeg = TestSupport.read(sample);
    int[] jpegInfo = {ImageFormat.JPEG, 0, 0, jpeg.length};
    long j = Bex.jniInitWithBuffer(jpeg, 270, jpegInfo);
    expect("jniInitWithBuffer JPEG at 270",
        "jniInitWithBuffer with raw image",
        "jniInitWithBuffer original image size 0x0",
        "jniInitWithBuffer raw image format: JPEG",
        "getYUVFromJPEGMem buffer=%p size=" + jpeg.length,
        "getYUVFromJPEGMem jpeg_read_header",
        "getYUVFromJPEGMem JPEG File Information: ",
        "getYUVFromJPEGMem Image width and height: 512 pixels and 512 pixels.",
        "getYUVFromJPEGMem Color components per pixel: 3.",
        "getYUVFromJPEGMem Color space: 3.",
        "getYUVFromJPEGMem jpeg_start_decompress 1",
        "getYUVFromJPEGMem Output width and height: 512x512 orientation: 270.",
        "getYUVFromJPEGMem rotating 270 deg image",
        "getYUVFromJPEGMem Modified for orientation 270.",
        "getYUVFromJPEGMem done",
        "jniInitWithBuffer read original image %p 512x512 successfully",
        "jniInitWithBuffer memcpy processed image %p",
        "jniInitWithBuffer wrapper addr=" + hex(j));
    Bex.jniUninit(j);
    expect("jniUninit JPEG", "jniUninit", "jniUninit wrapper=" + hex(j));

    // JPEG bytes without a byte count.
    int[] noCount = {ImageFormat.JPEG, 0, 0, 0};
    check(Bex.jniInitWithBuffer(jpeg, 0, noCount) == 0, "JPEG without a byte count");
    expect("jniInitWithBuffer JPEG of 0 bytes",
        "jniInitWithBuffer with raw image",
        "jniInitWithBuffer original image size 0x0",
        "jniInitWithBuffer raw image format: JPEG",
        "getYUVFromJPEGMem buffer=%p size=0",
        "E:Error jpeg data\n!",
        "jniInitWithBuffer cannot read original image");

    // The unreadable file of jniGetJpegInfo is logged at error priority.
    Image.jniGetJpegInfo("/nonexistent/none.jpg", new int[3]);
    expect("jniGetJpegInfo of a missing file",
        "jniGetJpegInfo", "E:\tError opening jpeg file /nonexistent/none.jpg\n!");
    Image.jniGetJpegInfo(sample, new int[3]);
    expect("jniGetJpegInfo",
        "jniGetJpegInfo", "jniGetJpegInfo  jpeg_create_decompress",
        "jniGetJpegInfo  jpeg_destroy_decompress");

    System.exit(TestSupport.finish());
  }

  // The low 32 bits of a handle as the natives print them with %X.
  static String hex(long handle) {
    return String.format("%X", (int) handle);
  }

  // One log message as a regular expression: its priority letter and tag,
  // then the text with printf conversions turned into patterns. A leading
  // "E:" marks priority 6 (error); all others are priority 4 (information).
  static String messagePattern(String message) {
    String prio = "I";
    if (message.startsWith("E:")) {
      prio = "E";
      message = message.substring(2);
    }
    StringBuilder re = new StringBuilder(Pattern.quote(prio + "/LMBEX_JNI: "));
    Matcher m = Pattern.compile("%[dxXps]").matcher(message);
    int at = 0;
    while (m.find()) {
      if (m.start() > at) re.append(Pattern.quote(message.substring(at, m.start())));
      switch (m.group().charAt(1)) {
        case 'd': re.append("-?[0-9]+"); break;
        case 'x': re.append("[0-9a-f]+"); break;
        case 'X': re.append("[0-9A-F]+"); break;
        case 'p': re.append("(0x[0-9a-f]+|\\(nil\\))"); break;
        default: re.append("[^\\n]*"); break;
      }
      at = m.end();
    }
    if (at < message.length()) re.append(Pattern.quote(message.substring(at)));
    return re.toString();
  }

  // The lines appended since the previous check must be exactly these
  // messages, in order.
  static void expect(String what, String... messages) throws Exception {
    String all = new String(Files.readAllBytes(log.toPath()), StandardCharsets.UTF_8);
    String added = all.substring(Math.min(seen, all.length()));
    seen = all.length();
    List<String> parts = new ArrayList<>();
    for (String msg : messages) parts.add(messagePattern(msg));
    boolean ok = Pattern.compile(String.join("\n", parts) + "\n", Pattern.DOTALL)
        .matcher(added).matches();
    check(ok, what + ": log lines\n" + added + "--- expected\n" + Arrays.toString(messages));
  }
}
