// A stand-in for a Minecraft server: reads server.properties and eula.txt
// like the real one, holds the game port, prints start-up lines and "Done",
// answers console commands, "save-off", "save-all flush" and "save-on" like the
// real one does, stops on "stop", and ends with status N on "crash N". Every
// console line it reads is appended to "fake-server-input.txt".
//
// Extra behaviour comes from "fake-server.txt" in the working folder, one
// key=value per line:
//   exit=N        exit with status N right after start-up
//   flood=N       print N bytes of numbered lines after "Done"
//   stderr=TEXT   print TEXT on standard error after "Done"
//   onEof=stay    keep running when standard input ends (default: stop)
//   input=ignore  never read standard input
//   saves=stall   answer "save-all flush" without ever saying "Saved the game"
//   crash=HOW     crash right after start-up, then exit with `exit` (default 1):
//                 "report" writes "fake-server-crash.txt" as a crash report into
//                 "crash-reports" and names it, "log" prints that file
import java.io.*;
import java.net.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class FakeServer {
    static PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false);

    static Properties load(String name) {
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(Paths.get(name), StandardCharsets.UTF_8)) {
            p.load(r);
        } catch (IOException e) {
            // a missing file reads as empty
        }
        return p;
    }

    static void say(String line) {
        out.print("[Server thread/INFO]: " + line + "\n");
        out.flush();
    }

    public static void main(String[] args) throws Exception {
        Properties control = load("fake-server.txt");
        Files.writeString(Paths.get("fake-server.pid"), Long.toString(ProcessHandle.current().pid()));
        say("Starting minecraft server version fake");
        say("Arguments: " + String.join(" ",
                java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments())
                + " | " + String.join(" ", args));
        if (!"true".equals(load("eula.txt").getProperty("eula"))) {
            say("You need to agree to the EULA in order to run the server.");
            System.exit(1);
        }
        int port = Integer.parseInt(load("server.properties").getProperty("server-port", "25565"));
        say("Starting Minecraft server on *:" + port);
        ServerSocket game = new ServerSocket();
        game.setReuseAddress(true);
        game.bind(new InetSocketAddress(port));
        if (control.containsKey("crash")) {
            String text = Files.readString(Paths.get("fake-server-crash.txt"));
            if ("report".equals(control.getProperty("crash"))) {
                Path report = Paths.get("crash-reports", "crash-2026-12-15_12.00.00-server.txt").toAbsolutePath();
                Files.createDirectories(report.getParent());
                Files.writeString(report, text);
                out.print("[Server thread/ERROR]: This crash report has been saved to: " + report + "\n");
            } else {
                out.print(text);
            }
            out.flush();
            System.exit(Integer.parseInt(control.getProperty("exit", "1")));
        }
        if (control.containsKey("exit")) {
            say("Failing on purpose");
            System.exit(Integer.parseInt(control.getProperty("exit")));
        }
        say("Done (0.042s)! For help, type \"help\"");
        if (control.containsKey("stderr")) {
            System.err.print(control.getProperty("stderr") + "\n");
            System.err.flush();
        }
        if (control.containsKey("flood")) flood(Long.parseLong(control.getProperty("flood")));

        if ("ignore".equals(control.getProperty("input"))) Thread.sleep(Long.MAX_VALUE);
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (;;) {
            String line = in.readLine();
            if (line == null) {
                if ("stay".equals(control.getProperty("onEof"))) {
                    Thread.sleep(Long.MAX_VALUE);
                }
                break;
            }
            Files.writeString(Paths.get("fake-server-input.txt"), line + "\n",
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            if (line.equals("stop")) break;
            if (line.startsWith("crash ")) {
                say("Crashing on purpose");
                System.exit(Integer.parseInt(line.substring(6).trim()));
            }
            if (line.equals("save-off")) {
                say("Automatic saving is now disabled");
            } else if (line.equals("save-on")) {
                say("Automatic saving is now enabled");
            } else if (line.equals("save-all flush")) {
                say("Saving the game (this may take a moment!)");
                if (!"stall".equals(control.getProperty("saves"))) say("Saved the game");
            } else {
                say("Command: " + line);
            }
        }
        say("Stopping the server");
        game.close();
        System.exit(0);
    }

    // Lines "flood NNNNNNNNNN\n" (17 bytes each), cut to exactly n bytes.
    static void flood(long n) {
        BufferedOutputStream b = new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 1 << 16);
        byte[] line = "flood 0000000000\n".getBytes(StandardCharsets.US_ASCII);
        try {
            long written = 0;
            for (long i = 0; written < n; i++) {
                long v = i;
                for (int k = 15; k >= 6; k--) {
                    line[k] = (byte) ('0' + (v % 10));
                    v /= 10;
                }
                int len = (int) Math.min(line.length, n - written);
                b.write(line, 0, len);
                written += len;
            }
            b.flush();
        } catch (IOException e) {
            System.exit(3);
        }
    }
}
