// The move commands: a destination is accepted only when the user picked it in the app's folder dialog during
// this run, and models are named by id and found in a fresh scan, so only paths the scan reports ever move.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "move_external/engine.h"
#include "scanner/scan_run.h"

namespace tarnwell {

class GuiServices;
class TrustedMoveDestinations;

using ScanFn = std::function<ScanResult(bool include_loose)>;

inline constexpr const char* kMoveDestinationTitle = "Select a destination folder for moved models";

// The canonical path of an existing folder, or the message for the user.
std::expected<std::filesystem::path, std::string> validate_destination(const std::string& path);
// The canonical path of a picked folder; any spelling that canonicalises to one is accepted.
std::expected<std::filesystem::path, std::string> require_trusted_destination(const std::string& dest_dir,
                                                                              const TrustedMoveDestinations& trusted);
// The first model of the scan with exactly this id.
std::expected<ModelEntry, std::string> resolve_selected_model(const ScanResult& scan, const std::string& id);
// One fresh scan, then one model per id in the given order (an id given twice yields its model twice).
// `primary_paths`, when given, holds for each id the primaryPath the page saw: ids are positional, so a model
// found at another primaryPath is not the one the user chose, and the call fails.
std::expected<std::vector<ModelEntry>, std::string> resolve_models(
    const std::vector<std::string>& model_ids, bool include_loose, const ScanFn& scan = run_scan,
    const std::optional<std::vector<std::string>>& primary_paths = std::nullopt);
std::vector<std::string> flatten_model_paths(const std::vector<ModelEntry>& models);

// The folder as the dialog gave it, or none when cancelled; the folder becomes trusted.
std::expected<std::optional<std::string>, std::string> pick_move_destination_folder(GuiServices& gui,
                                                                                    TrustedMoveDestinations& trusted);
// Trust first, then the scan, then one engine call. Problems of the move itself travel inside the result.
// freedBytes is the sum of reclaimableBytes of the models whose every path moved.
std::expected<MoveResult, std::string> move_to_external(const TrustedMoveDestinations& trusted,
                                                        const std::string& dest_dir, const std::string& model_id,
                                                        bool include_loose, bool create_symlink,
                                                        const std::optional<std::string>& primary_path = std::nullopt,
                                                        const ScanFn& scan = run_scan);
// As above for several models in one engine call; a model named twice moves and counts once.
std::expected<MoveResult, std::string> move_models_to_external(
    const TrustedMoveDestinations& trusted, const std::string& dest_dir, const std::vector<std::string>& model_ids,
    bool include_loose, bool create_symlink,
    const std::optional<std::vector<std::string>>& primary_paths = std::nullopt, const ScanFn& scan = run_scan);

}  // namespace tarnwell
