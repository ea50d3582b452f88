#include "commands/table.h"

#include <array>

#include "commands/shell_commands.h"
#include "move_external/commands.h"
#include "move_external/trusted.h"
#include "platform/text/json.h"
#include "scanner/scan_run.h"
#include "trash/commands.h"
#include "update/update.h"

namespace tarnwell {
namespace {

Answer null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

Json string_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Answer fail(const ArgReader& a) { return std::unexpected(a.error()); }

Answer move_answer(std::expected<MoveResult, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

const auto kCommands = std::to_array<CommandEntry>({
    {"scan_all", CommandKind::Task,
     [](ArgReader& a, CommandContext&) -> Answer {
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       return scan_all(*include_loose);
     }},
    {"get_disk_usage", CommandKind::Task, [](ArgReader&, CommandContext&) -> Answer { return get_disk_usage(); }},
    {"move_to_trash", CommandKind::Task,
     [](ArgReader& a, CommandContext&) -> Answer {
       auto model_id = a.string("modelId");
       auto model_name = a.string("modelName");
       auto source = a.string("source");
       auto size_bytes = a.u64("sizeBytes");
       auto all_paths = a.strings("allPaths");
       if (!a.ok()) return fail(a);
       return to_json(move_to_trash(*model_id, *model_name, *source, *size_bytes, *all_paths));
     }},
    {"scan_trash", CommandKind::Task,
     [](ArgReader&, CommandContext&) -> Answer {
       auto list = Json::array();
       for (const auto& e : scan_trash()) list.push_back(to_json(e));
       return list;
     }},
    {"restore_from_trash", CommandKind::Task,
     [](ArgReader& a, CommandContext&) -> Answer {
       auto entry_id = a.string("entryId");
       if (!a.ok()) return fail(a);
       return null_or_error(restore_from_trash(*entry_id));
     }},
    {"delete_permanently", CommandKind::Task,
     [](ArgReader& a, CommandContext&) -> Answer {
       auto entry_id = a.string("entryId");
       if (!a.ok()) return fail(a);
       return null_or_error(delete_permanently(*entry_id));
     }},
    {"reveal_in_finder", CommandKind::Immediate,
     [](ArgReader& r, CommandContext& ctx) -> Answer {
       auto path = r.string("path");
       if (!r.ok()) return fail(r);
       return null_or_error(reveal_in_finder(ctx.gui, *path));
     }},
    {"open_external", CommandKind::Immediate,
     [](ArgReader& r, CommandContext& ctx) -> Answer {
       auto url = r.string("url");
       if (!r.ok()) return fail(r);
       return null_or_error(open_external(ctx.gui, *url));
     }},
    {"platform_name", CommandKind::Immediate,
     [](ArgReader&, CommandContext&) -> Answer { return Json(platform_name()); }},
    {"get_custom_paths", CommandKind::Immediate,
     [](ArgReader&, CommandContext&) -> Answer { return Json(get_custom_paths()); }},
    {"add_custom_path", CommandKind::Immediate,
     [](ArgReader& r, CommandContext&) -> Answer {
       auto path = r.string("path");
       if (!r.ok()) return fail(r);
       return null_or_error(add_custom_path(*path));
     }},
    {"remove_custom_path", CommandKind::Immediate,
     [](ArgReader& r, CommandContext&) -> Answer {
       auto path = r.string("path");
       if (!r.ok()) return fail(r);
       return null_or_error(remove_custom_path(*path));
     }},
    {"save_report", CommandKind::Task,
     [](ArgReader& r, CommandContext& ctx) -> Answer {
       auto content = r.string("content");
       if (!r.ok()) return fail(r);
       auto saved = save_report(ctx.gui, *content);
       if (!saved) return std::unexpected(saved.error());
       return Json(*saved);
     }},
    {"pick_folder", CommandKind::Task,
     [](ArgReader&, CommandContext& ctx) -> Answer { return string_or_null(pick_folder(ctx.gui)); }},
    {"pick_move_destination_folder", CommandKind::Task,
     [](ArgReader&, CommandContext& ctx) -> Answer {
       auto chosen = pick_move_destination_folder(ctx.gui, ctx.trusted);
       if (!chosen) return std::unexpected(chosen.error());
       return string_or_null(*chosen);
     }},
    {"move_to_external", CommandKind::Task,
     [](ArgReader& a, CommandContext& ctx) -> Answer {
       auto dest_dir = a.string("destDir");
       auto model_id = a.string("modelId");
       auto include_loose = a.boolean("includeLoose");
       auto create_symlink = a.boolean("createSymlink");
       auto primary_path = a.optional_string("primaryPath");
       if (!a.ok()) return fail(a);
       return move_answer(
           move_to_external(ctx.trusted, *dest_dir, *model_id, *include_loose, *create_symlink, primary_path));
     }},
    {"move_models_to_external", CommandKind::Task,
     [](ArgReader& a, CommandContext& ctx) -> Answer {
       auto dest_dir = a.string("destDir");
       auto model_ids = a.strings("modelIds");
       auto include_loose = a.boolean("includeLoose");
       auto create_symlink = a.boolean("createSymlink");
       auto primary_paths = a.optional_strings("primaryPaths");
       if (!a.ok()) return fail(a);
       return move_answer(
           move_models_to_external(ctx.trusted, *dest_dir, *model_ids, *include_loose, *create_symlink, primary_paths));
     }},
    {"check_update", CommandKind::Task,
     [](ArgReader&, CommandContext& ctx) -> Answer { return check_update(ctx.update); }},
});

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace tarnwell
