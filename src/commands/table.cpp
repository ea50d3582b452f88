#include "commands/table.h"

#include <array>

#include "scanner/mod.h"
#include "trash/commands.h"

namespace tarnwell {
namespace {

Answer fail(const ArgReader& a) { return std::unexpected(a.error()); }

Answer null_or_failure(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return nlohmann::ordered_json(nullptr);
}

const auto kCommands = std::to_array<CommandSpec>({
    {"scan_all", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       return scan_all(*include_loose);
     }},
    {"get_disk_usage", CommandKind::Task, [](ArgReader&, AppContext&) -> Answer { return get_disk_usage(); }},
    {"move_to_trash", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto model_id = a.string("modelId");
       auto model_name = a.string("modelName");
       auto source = a.string("source");
       auto size_bytes = a.u64("sizeBytes");
       auto all_paths = a.strings("allPaths");
       if (!a.ok()) return fail(a);
       return to_json(move_to_trash(*model_id, *model_name, *source, *size_bytes, *all_paths));
     }},
    {"scan_trash", CommandKind::Task,
     [](ArgReader&, AppContext&) -> Answer {
       auto list = nlohmann::ordered_json::array();
       for (const auto& e : scan_trash()) list.push_back(to_json(e));
       return list;
     }},
    {"restore_from_trash", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto entry_id = a.string("entryId");
       if (!a.ok()) return fail(a);
       return null_or_failure(restore_from_trash(*entry_id));
     }},
    {"delete_permanently", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto entry_id = a.string("entryId");
       if (!a.ok()) return fail(a);
       return null_or_failure(delete_permanently(*entry_id));
     }},
});

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tarnwell
