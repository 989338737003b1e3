// A stand-in game for the console tests: says how it was started and ends
// cleanly, as a game does when the player quits.
public class ConsoleGame {
    public static void main(String[] args) {
        System.out.println("ConsoleGame started: " + String.join(" ", args));
    }
}
