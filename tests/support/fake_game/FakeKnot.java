// The stand-in Fabric loader's main class: the same recording game.
public class FakeKnot {
    public static void main(String[] args) throws Exception {
        FakeGame.run("FakeKnot", args);
    }
}
