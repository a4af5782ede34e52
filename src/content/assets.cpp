/*
 * Makes each icon size once, on the task service or directly without one, and keeps both results
 * as shared futures so that readers need not tell them apart.
 */
#include "content/assets.h"

#include "platform/tasks/tasks.h"

namespace pv::content {

Assets::Assets(TaskService* tasks, bool withSamples) : tasks_(tasks), sounds_(GameSounds::Make(tasks, withSamples)) {}

void Assets::PrepareIcons(int px) {
    if (icons_.count(px)) return;
    if (tasks_) {
        icons_.emplace(px, tasks_->Run([px] { return kit::IconSet::Make(px); }));
        return;
    }
    std::promise<kit::IconSet> now;
    now.set_value(kit::IconSet::Make(px));
    icons_.emplace(px, now.get_future().share());
}

const kit::IconSet& Assets::icons(int px) {
    // Ensures the entry exists, as at() throws for a missing size.
    PrepareIcons(px);
    return icons_.at(px).get();
}

}  // namespace pv::content
