// The command surface: eighteen named commands, immediate ones on the caller's thread, tasks on the runtime.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "platform/system/gui_services.h"
#include "platform/text/json.h"
#include "update/update.h"

namespace tarnwell {

class TrustedMoveDestinations;
// The move destinations picked during this run: the one set of the process, which this layer owns and gives
// to the move commands.
TrustedMoveDestinations& trusted_move_destinations();

using Answer = std::expected<Json, std::string>;
// Called exactly once per dispatched request, from the main thread or a worker.
using Responder = std::function<void(Answer)>;

struct CommandContext {
  GuiServices& gui;
  TrustedMoveDestinations& trusted = trusted_move_destinations();
  UpdateEndpoint update = built_in_update_endpoint();
};

// The deepest nesting of arrays and objects accepted in a request, the arguments object counting as one: the
// page's arguments are at most lists of strings, and copying or writing JSON goes as deep as the value does.
inline constexpr std::size_t kMaxArgumentDepth = 32;
// Whether value nests arrays and objects more than limit deep (a scalar is 0 deep); never recurses.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit);
std::string too_deep_message(const std::string& name);

// False when the name is none of the commands: the request is not answered and the caller answers it with
// command_not_found_message. Arguments nested deeper than kMaxArgumentDepth are answered with
// too_deep_message; a task owns the arguments it is given.
bool dispatch_command(const std::string& name, nlohmann::json&& args, CommandContext& ctx, Responder respond);
std::string command_not_found_message(const std::string& name);

// Once at start, on a worker so that the window does not wait: moves that a killed run left half-done are
// completed or put back.
void recover_at_start();

}  // namespace tarnwell
