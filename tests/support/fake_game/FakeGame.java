// A stand-in for the Minecraft client: records how it was started to
// "fake-game-record.txt" in its working folder and exits.
//
// Record lines: "main=NAME", "cwd=PATH", "pid=N", "prop:KEY=VALUE" for a few system
// properties, then "arg=VALUE" for each argument in order.
// Behaviour from files in the working folder:
//   fake-game-exit   holds the exit status to end with (default 0; 255 after a crash)
//   fake-game-hold   when present, wait until "fake-game-release" appears
//   fake-game-child  when present, start a child process first ("sleep 600")
//                    and write its process ID to "fake-game-child.pid"
//   fake-game-crash  crash: its first line says how, the rest is what to write:
//                      "report"  a crash report in "crash-reports", named in the output
//                      "fatal"   the JVM's fatal error log "hs_err_pid<pid>.log"
//                      "log"     the text on standard output only
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class FakeGame {
    static final String[] PROPS = {"java.library.path", "file.encoding", "java.class.path",
                                   "os.rule", "minecraft.launcher.brand",
                                   "minecraft.launcher.version", "fabric.emulation",
                                   "tarvelo.runtime"};

    public static void main(String[] args) throws Exception {
        run("FakeGame", args);
    }

    static void run(String main, String[] args) throws Exception {
        Path cwd = Paths.get("").toAbsolutePath();
        List<String> lines = new ArrayList<>();
        lines.add("main=" + main);
        lines.add("cwd=" + cwd);
        lines.add("pid=" + ProcessHandle.current().pid());
        for (String key : PROPS) {
            String value = System.getProperty(key);
            if (value != null) lines.add("prop:" + key + "=" + value);
        }
        for (String a : args) lines.add("arg=" + a);
        Files.write(cwd.resolve("fake-game-record.txt"), lines, StandardCharsets.UTF_8);
        System.out.println("fake game: started " + main);
        System.err.println("fake game: a warning on standard error");
        if (Files.exists(cwd.resolve("fake-game-child"))) {
            Process child = new ProcessBuilder("sleep", "600").start();
            Files.writeString(cwd.resolve("fake-game-child.pid"), Long.toString(child.pid()));
        }
        if (Files.exists(cwd.resolve("fake-game-hold"))) {
            while (!Files.exists(cwd.resolve("fake-game-release"))) Thread.sleep(20);
        }
        int status = 0;
        Path crash = cwd.resolve("fake-game-crash");
        if (Files.exists(crash)) status = crash(cwd, Files.readString(crash));
        Path exit = cwd.resolve("fake-game-exit");
        if (Files.exists(exit)) status = Integer.parseInt(Files.readString(exit).trim());
        System.out.println("fake game: exiting with " + status);
        System.exit(status);
    }

    // Leaves what a crashed game leaves; the exit status that follows.
    static int crash(Path cwd, String order) throws IOException {
        int nl = order.indexOf('\n');
        String how = (nl < 0 ? order : order.substring(0, nl)).trim();
        String text = nl < 0 ? "" : order.substring(nl + 1);
        switch (how) {
            case "report": {
                String stamp = java.time.LocalDateTime.now().format(
                        java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd_HH.mm.ss"));
                Path report = cwd.resolve("crash-reports").resolve("crash-" + stamp + "-client.txt");
                Files.createDirectories(report.getParent());
                Files.writeString(report, text);
                System.out.println("[Render thread/FATAL]: Preparing crash report with UUID 1f0c");
                System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report);
                break;
            }
            case "fatal": {
                Path log = cwd.resolve("hs_err_pid" + ProcessHandle.current().pid() + ".log");
                Files.writeString(log, text);
                System.out.println("# An error report file with more information is saved as:");
                System.out.println("# " + log);
                break;
            }
            default:
                System.out.print(text);
        }
        System.out.flush();
        return 255;
    }
}
