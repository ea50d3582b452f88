#include "commands/table.h"

#include <array>

#include "scanner/mod.h"

namespace tarnwell {
namespace {

Answer fail(const ArgReader& a) { return std::unexpected(a.error()); }

const auto kCommands = std::to_array<CommandSpec>({
    {"scan_all", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       return scan_all(*include_loose);
     }},
    {"get_disk_usage", CommandKind::Task, [](ArgReader&, AppContext&) -> Answer { return get_disk_usage(); }},
});

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tarnwell
