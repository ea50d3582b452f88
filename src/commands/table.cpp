#include "commands/table.h"

#include "move_external/commands.h"
#include "move_external/trusted.h"

namespace tarnwell {
namespace {

Answer move_answer(std::expected<MoveResult, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

const CommandSpec COMMANDS[] = {
    {"pick_move_destination_folder", CommandKind::Task,
     [](ArgReader&, AppContext& ctx) -> Answer {
       auto chosen = pick_move_destination_folder(ctx.gui, ctx.trusted);
       if (!chosen) return std::unexpected(chosen.error());
       return *chosen ? Json(**chosen) : Json(nullptr);
     }},
    {"move_to_external", CommandKind::Task,
     [](ArgReader& args, AppContext& ctx) -> Answer {
       auto dest_dir = args.string("destDir");
       if (!dest_dir) return std::unexpected(args.error());
       auto model_id = args.string("modelId");
       if (!model_id) return std::unexpected(args.error());
       auto include_loose = args.boolean("includeLoose");
       if (!include_loose) return std::unexpected(args.error());
       auto create_symlink = args.boolean("createSymlink");
       if (!create_symlink) return std::unexpected(args.error());
       return move_answer(move_to_external(ctx.trusted, *dest_dir, *model_id, *include_loose, *create_symlink));
     }},
    {"move_models_to_external", CommandKind::Task,
     [](ArgReader& args, AppContext& ctx) -> Answer {
       auto dest_dir = args.string("destDir");
       if (!dest_dir) return std::unexpected(args.error());
       auto model_ids = args.strings("modelIds");
       if (!model_ids) return std::unexpected(args.error());
       auto include_loose = args.boolean("includeLoose");
       if (!include_loose) return std::unexpected(args.error());
       auto create_symlink = args.boolean("createSymlink");
       if (!create_symlink) return std::unexpected(args.error());
       return move_answer(
           move_models_to_external(ctx.trusted, *dest_dir, *model_ids, *include_loose, *create_symlink));
     }},
};

}  // namespace

std::span<const CommandSpec> command_table() { return COMMANDS; }

}  // namespace tarnwell
