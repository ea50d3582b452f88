#include "commands/table.h"

#include <array>

#include "move_external/commands.h"
#include "move_external/trusted.h"
#include "scanner/mod.h"

namespace tarnwell {
namespace {

Answer fail(const ArgReader& a) { return std::unexpected(a.error()); }

Answer move_answer(std::expected<MoveResult, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

const auto kCommands = std::to_array<CommandSpec>({
    {"scan_all", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       return scan_all(*include_loose);
     }},
    {"get_disk_usage", CommandKind::Task, [](ArgReader&, AppContext&) -> Answer { return get_disk_usage(); }},
    {"pick_move_destination_folder", CommandKind::Task,
     [](ArgReader&, AppContext& ctx) -> Answer {
       auto chosen = pick_move_destination_folder(ctx.gui, ctx.trusted);
       if (!chosen) return std::unexpected(chosen.error());
       return *chosen ? Json(**chosen) : Json(nullptr);
     }},
    {"move_to_external", CommandKind::Task,
     [](ArgReader& a, AppContext& ctx) -> Answer {
       auto dest_dir = a.string("destDir");
       if (!a.ok()) return fail(a);
       auto model_id = a.string("modelId");
       if (!a.ok()) return fail(a);
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       auto create_symlink = a.boolean("createSymlink");
       if (!a.ok()) return fail(a);
       return move_answer(move_to_external(ctx.trusted, *dest_dir, *model_id, *include_loose, *create_symlink));
     }},
    {"move_models_to_external", CommandKind::Task,
     [](ArgReader& a, AppContext& ctx) -> Answer {
       auto dest_dir = a.string("destDir");
       if (!a.ok()) return fail(a);
       auto model_ids = a.strings("modelIds");
       if (!a.ok()) return fail(a);
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       auto create_symlink = a.boolean("createSymlink");
       if (!a.ok()) return fail(a);
       return move_answer(move_models_to_external(ctx.trusted, *dest_dir, *model_ids, *include_loose, *create_symlink));
     }},
});

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tarnwell
