// The command table: one row per command, its kind and the glue from arguments to its body.
#pragma once
#include <functional>
#include <span>

#include "commands/args.h"
#include "commands/dispatch.h"

namespace tarnwell {

enum class CommandKind { Immediate, Task };

struct CommandEntry {
  const char* name;
  CommandKind kind;
  // Reads the arguments (returning the reader's message on a failure) and runs the body.
  std::function<Answer(ArgReader&, CommandContext&)> run;
};

std::span<const CommandEntry> command_table();

}  // namespace tarnwell
