// The session plan of --session-plan: a small JSON file that names a player
// kind (built in, or defined in the plan), changes any of its parameters, and
// gives the session's length. Format in docs/session-plan.md. Depends on the
// JSON reader (platform/json) and the player's parameters (gameplay/session_player.h).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "gameplay/session_player.h"

namespace pv {

/// The built-in player kinds, in the order the docs list them: new, casual, good.
const std::vector<PlayerKind>& BuiltInPlayerKinds();

/// Reads a plan from `text`. nullopt and `*error` (one line: what is wrong and
/// where, without the file's name) when it is not a plan.
std::optional<SessionPlan> ParseSessionPlan(const std::string& text, std::string* error);

/// Reads the plan in the regular file at `path`; the error starts with the path.
std::optional<SessionPlan> LoadSessionPlan(const std::string& path, std::string* error);

}  // namespace pv
