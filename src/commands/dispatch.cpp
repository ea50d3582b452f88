#include "commands/dispatch.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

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

std::string too_deep_message(const std::string& name) {
  return "invalid args for command `" + name + "`: nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
}

bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&value, 0}};
  while (!open.empty()) {
    auto [item, depth] = open.back();
    open.pop_back();
    if (!item->is_structured()) continue;
    if (++depth > limit) return true;
    for (const auto& child : *item) open.emplace_back(&child, depth);
  }
  return false;
}

void recover_at_start() { spawn_task(recover_interrupted_moves); }

bool dispatch_command(const std::string& name, nlohmann::json&& args, CommandContext& ctx, Responder respond) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return name == e.name; });
  if (it == table.end()) return false;
  const CommandEntry& entry = *it;
  if (nested_deeper_than(args, kMaxArgumentDepth)) {
    respond(std::unexpected(too_deep_message(name)));
    return true;
  }
  if (entry.kind == CommandKind::Immediate) {
    respond(run_command(entry, args, ctx));
    return true;
  }
  spawn_task(
      [&entry, args = std::move(args), &ctx, respond = std::move(respond)] { respond(run_command(entry, args, ctx)); });
  return true;
}

}  // namespace tarnwell
