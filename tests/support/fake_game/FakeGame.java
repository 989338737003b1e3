// A stand-in for the Minecraft client: records how it was started to
// "fake-game-record.txt" in its working folder and exits.
//
// Record lines: "main=NAME", "cwd=PATH", "pid=N", "prop:KEY=VALUE" for a few system
// properties, then "arg=VALUE" for each argument in order.
// Behaviour from files in the working folder:
//   fake-game-exit   holds the exit status to end with (default 0)
//   fake-game-hold   when present, wait until "fake-game-release" appears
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
        if (Files.exists(cwd.resolve("fake-game-hold"))) {
            while (!Files.exists(cwd.resolve("fake-game-release"))) Thread.sleep(20);
        }
        int status = 0;
        Path exit = cwd.resolve("fake-game-exit");
        if (Files.exists(exit)) status = Integer.parseInt(Files.readString(exit).trim());
        System.out.println("fake game: exiting with " + status);
        System.exit(status);
    }
}
