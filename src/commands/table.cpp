#include "commands/table.h"

#include <array>

#include "commands/shell_commands.h"
#include "scanner/mod.h"
#include "update/update.h"

namespace tarnwell {
namespace {

using Json = nlohmann::ordered_json;

Answer null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

Json string_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Answer fail(const ArgReader& a) { return std::unexpected(a.error()); }

const auto kCommands = std::to_array<CommandSpec>({
    {"scan_all", CommandKind::Task,
     [](ArgReader& a, AppContext&) -> Answer {
       auto include_loose = a.boolean("includeLoose");
       if (!a.ok()) return fail(a);
       return scan_all(*include_loose);
     }},
    {"get_disk_usage", CommandKind::Task, [](ArgReader&, AppContext&) -> Answer { return get_disk_usage(); }},
    {"reveal_in_finder", CommandKind::Immediate,
     [](ArgReader& r, AppContext& ctx) -> Answer {
       auto path = r.string("path");
       if (!path) return fail(r);
       return null_or_error(reveal_in_finder(ctx.gui, *path));
     }},
    {"open_external", CommandKind::Immediate,
     [](ArgReader& r, AppContext& ctx) -> Answer {
       auto url = r.string("url");
       if (!url) return fail(r);
       return null_or_error(open_external(ctx.gui, *url));
     }},
    {"platform_name", CommandKind::Immediate, [](ArgReader&, AppContext&) -> Answer { return Json(platform_name()); }},
    {"get_custom_paths", CommandKind::Immediate,
     [](ArgReader&, AppContext&) -> Answer { return Json(get_custom_paths()); }},
    {"add_custom_path", CommandKind::Immediate,
     [](ArgReader& r, AppContext&) -> Answer {
       auto path = r.string("path");
       if (!path) return fail(r);
       return null_or_error(add_custom_path(*path));
     }},
    {"remove_custom_path", CommandKind::Immediate,
     [](ArgReader& r, AppContext&) -> Answer {
       auto path = r.string("path");
       if (!path) return fail(r);
       return null_or_error(remove_custom_path(*path));
     }},
    {"save_report", CommandKind::Task,
     [](ArgReader& r, AppContext& ctx) -> Answer {
       auto content = r.string("content");
       if (!content) return fail(r);
       auto saved = save_report(ctx.gui, *content);
       if (!saved) return std::unexpected(saved.error());
       return Json(*saved);
     }},
    {"pick_folder", CommandKind::Task,
     [](ArgReader&, AppContext& ctx) -> Answer { return string_or_null(pick_folder(ctx.gui)); }},
    {"check_update", CommandKind::Task, [](ArgReader&, AppContext&) -> Answer { return check_update(); }},
});

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tarnwell
