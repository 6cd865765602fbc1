package kivnoclass;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Loads the engine into a JVM that lacks its Java class. The load must fail
 * and the library must say which class it missed on standard error. The
 * parent runs the load in a child JVM so that it can read that output.
 */
public final class NoClassLoad {
    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("child")) {
            try {
                System.loadLibrary("KivEngine_mbed_jni");
                System.out.println("loaded without the class");
                System.exit(2);
            } catch (UnsatisfiedLinkError expected) {
                System.exit(0);
            }
        }
        List<String> cmd = new ArrayList<>();
        cmd.add(System.getProperty("java.home") + "/bin/java");
        cmd.add("-Xcheck:jni");
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add(NoClassLoad.class.getName());
        cmd.add("child");
        ProcessBuilder pb = new ProcessBuilder(cmd);
        String asan = System.getenv("ASAN_OPTIONS");
        if (asan != null) {
            // Under AddressSanitizer: the JVM itself reads a freed library name
            // when it unloads a library whose load entry failed. Suppress
            // reports from interceptors that libjvm calls, for this child only.
            Path supp = Files.createTempFile("kiv-asan", ".supp");
            supp.toFile().deleteOnExit();
            Files.writeString(supp, "interceptor_via_lib:libjvm.so\n");
            pb.environment().put("ASAN_OPTIONS", asan + ":suppressions=" + supp);
        }
        Process p = pb.start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes());
        String err = readAll(p.getErrorStream());
        int rc = p.waitFor();
        System.out.println("child stdout: " + out);
        System.out.println("child stderr: " + err);
        String want = "failed to get com/kiv/aidlservice/internal/Kutil class reference";
        if (rc != 0 || !err.contains(want) || err.contains("WARNING")) {
            System.out.println("FAIL: child exit " + rc);
            System.exit(1);
        }
        System.out.println("NoClassLoad: refused as expected");
    }

    static String readAll(InputStream in) throws Exception {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        in.transferTo(b);
        return b.toString();
    }
}
