// The command surface: eighteen named commands, immediate ones on the caller's thread, tasks on the runtime.
#pragma once
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gui_services.h"
#include "update/update.h"

namespace tarnwell {

class TrustedMoveDestinations;
// The move destinations picked during this run: the one set of the process, which this layer owns and gives
// to the move commands.
TrustedMoveDestinations& trusted_move_destinations();

using Answer = std::expected<nlohmann::ordered_json, std::string>;
// Called exactly once per dispatched request, from the main thread or a worker.
using Responder = std::function<void(Answer)>;

struct CommandContext {
  GuiServices& gui;
  TrustedMoveDestinations& trusted = trusted_move_destinations();
  UpdateEndpoint update = built_in_update_endpoint();
};

// False when the name is none of the commands: the request is not answered and the caller answers it with
// command_not_found_message.
bool dispatch_command(const std::string& name, const nlohmann::json& args, CommandContext& ctx, Responder respond);
std::string command_not_found_message(const std::string& name);

// Once at start, on a worker so that the window does not wait: moves that a killed run left half-done are
// completed or put back.
void recover_at_start();

}  // namespace tarnwell
