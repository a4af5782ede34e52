package android.content;

import java.util.LinkedHashSet;
import java.util.Set;

/** A description of something to start: an action, a target package, categories. */
public class Intent {
    public static final String ACTION_MAIN = "android.intent.action.MAIN";
    public static final String CATEGORY_LAUNCHER = "android.intent.category.LAUNCHER";

    private final String action;
    private String packageName;
    private final Set<String> categories = new LinkedHashSet<>();

    public Intent(String action) {
        this.action = action;
    }

    public String getAction() {
        return action;
    }

    public String getPackage() {
        return packageName;
    }

    public Intent setPackage(String packageName) {
        this.packageName = packageName;
        return this;
    }

    public Intent addCategory(String category) {
        categories.add(category);
        return this;
    }

    public boolean hasCategory(String category) {
        return categories.contains(category);
    }

    @Override
    public String toString() {
        return "Intent { act=" + action + " cat=" + categories + " pkg=" + packageName + " }";
    }
}
