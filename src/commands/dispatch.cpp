#include "commands/dispatch.h"

#include <algorithm>
#include <memory>

#include "commands/runtime.h"
#include "commands/table.h"
#include "move_external/record.h"
#include "move_external/trusted.h"

namespace tarnwell {
namespace {

Answer run_command(const CommandEntry& entry, const nlohmann::json& args, CommandContext& ctx) {
  ArgReader reader(entry.name, args);
  try {
    return entry.run(reader, ctx);
  } catch (const std::exception& e) {
    // Bodies report failures as values; anything thrown is still answered rather than lost.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

TrustedMoveDestinations& trusted_move_destinations() {
  static TrustedMoveDestinations trusted;
  return trusted;
}

std::string command_not_found_message(const std::string& name) { return "Command " + name + " not found"; }

void recover_at_start() { spawn_task(recover_interrupted_moves); }

bool dispatch_command(const std::string& name, const nlohmann::json& args, CommandContext& ctx, Responder respond) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return name == e.name; });
  if (it == table.end()) return false;
  const CommandEntry& entry = *it;
  if (entry.kind == CommandKind::Immediate) {
    respond(run_command(entry, args, ctx));
    return true;
  }
  spawn_task([&entry, args, &ctx, respond = std::move(respond)] { respond(run_command(entry, args, ctx)); });
  return true;
}

}  // namespace tarnwell
