// The shell's commands: through the dispatcher in tarnwell-harness (answers, recorded openings, scripted dialogs)
// and, where a failure has to be injected or an opening watched, the bodies with a scripted desktop.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/shell_commands.h"
#include "fixture.h"
#include "harness_client.h"
#include "scripted_gui.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::GuiEvent;
using fixture::run_harness;
using fixture::ScriptedGui;
using fixture::TempHome;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one dispatcher request as a single JSON line holding the id, the command name and the
// args. The args default to an empty object, so a request sent without args still carries an
// "args" key and reaches the dispatcher's missing-key check.
std::string request(int id, const char* cmd, json args = json::object()) {
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
}
// Asks the harness itself for the openings it has recorded; it uses the "harness" key in place of
// "cmd". The list comes back as the answer's value, with one {kind, target} object per open or
// reveal.
std::string opened_request(int id) { return json{{"id", id}, {"harness", "opened"}}.dump(); }
// Queues the answer the harness gives to the next folder dialog. A null answer stands for a dialog
// that was cancelled, as the PickFolder test shows.
std::string dialog_answer(int id, json answer) {
  return json{{"id", id}, {"harness", "dialog"}, {"answer", std::move(answer)}}.dump();
}
// Builds the {kind, target} shape of one recorded opening, so an expected list compares equal with
// the value of the opened request.
json event(const char* kind, const std::string& target) { return json{{"kind", kind}, {"target", target}}; }

TEST(OpenExternal, OnlyTheExactPrefixesAreHandedOn) {
  TempHome t;
  struct Case {
    const char* url;
    bool opens;
  };
  const auto cases = std::to_array<Case>({
      {"https://example.com/download?a=1&b=$(rm -rf ~)", true},
      {"https://", true},
      {"mailto:", true},
      {"mailto:someone@example.com", true},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {"http://example.com", false},
      {"https:example.com", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"mailto", false},
      {"MAILTO:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  });
  std::vector<std::string> lines;
  // Each case's id is its index, so answers[i] belongs to cases[i]. The opened request uses id
  // 100, clear of the fifteen case ids, and comes after every open request.
  for (size_t i = 0; i < cases.size(); ++i) lines.push_back(request(int(i), "open_external", {{"url", cases[i].url}}));
  lines.push_back(opened_request(100));
  auto answers = run_harness(lines);
  // The entry under key -1 is kept apart from the request ids, and it must be 0 before any answer
  // is checked.
  ASSERT_EQ(answers[-1], 0);

  // Collects only the URLs that should open, in case order. A refused URL must therefore leave no
  // event at all in the recorded list.
  json expected_opens = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    json a = answers[int(i)];  // a copy: a missing key then reads as null
    if (cases[i].opens) {
      EXPECT_EQ(a["ok"], true);
      EXPECT_EQ(a["value"], nullptr);
      expected_opens.push_back(event("open", cases[i].url));
    } else {
      EXPECT_EQ(a["error"], "Only https and mailto links can be opened");
    }
  }
  EXPECT_EQ(answers[100]["value"], expected_opens);
}

// Calls the body directly with a desktop whose opener fails. The opener's text comes back verbatim
// as the error, and the attempt is still recorded exactly once.
TEST(OpenExternal, TheOpenersFailureIsTheAnswer) {
  ScriptedGui gui;
  gui.fail_opening("Operation not supported");
  auto r = open_external(gui, "mailto:x@example.com");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Operation not supported");
  EXPECT_THAT(gui.events(), ElementsAre(GuiEvent{"open", "mailto:x@example.com"}));
}

// Existence is judged without following a final link, so a dangling link counts as an item.
// Relative paths are resolved against the working directory, and every recorded reveal target is
// absolute. Any other path is refused with the OS error text behind a fixed prefix.
TEST(RevealInFinder, ShowsExistingItemsByAbsolutePathAndRefusesTheRest) {
  TempHome t;
  const fs::path file = TempHome::write_text(t.home() / "models/My Model.gguf", "x");
  // The link's target is never created, so models/moved.gguf is a dangling symlink.
  fs::create_symlink(t.home() / "unplugged/drive/model.gguf", t.home() / "models/moved.gguf");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(t.home());  // the harness inherits it; relative paths resolve against it

  struct Case {
    std::string path;
    std::string shown;  // empty: refused with error
    std::string error;
  };
  // A path below a regular file fails with ENOTDIR (os error 20), not ENOENT. The NUL case passes
  // an explicit length of 25, so the string keeps the NUL and the ".txt" after it instead of
  // ending there.
  const auto cases = std::to_array<Case>({
      {file.string(), file.string(), ""},
      {"models/My Model.gguf", (t.home() / "models/My Model.gguf").string(), ""},
      {(t.home() / "models").string(), (t.home() / "models").string(), ""},
      // A link left behind by a move whose drive is gone still exists as an item.
      {"models/moved.gguf", (t.home() / "models/moved.gguf").string(), ""},
      {(t.home() / "models/gone.gguf").string(), "", "Cannot show the file: No such file or directory (os error 2)"},
      {(file.string() + "/inner"), "", "Cannot show the file: Not a directory (os error 20)"},
      {"", "", "Cannot show the file: the path is empty"},
      {std::string("models/My Model.gguf\0.txt", 25), "", "Cannot show the file: the path contains a NUL character"},
  });
  std::vector<std::string> lines;
  for (size_t i = 0; i < cases.size(); ++i)
    lines.push_back(request(int(i), "reveal_in_finder", {{"path", cases[i].path}}));
  // Request 50 sends an empty args object. This checks the dispatcher's missing-key message, which
  // comes before the command body runs.
  lines.push_back(request(50, "reveal_in_finder"));
  lines.push_back(opened_request(100));
  auto answers = run_harness(lines);
  // The old directory is restored before the first ASSERT. A failing ASSERT returns early and
  // would otherwise leave the process inside the temporary home.
  fs::current_path(old_cwd);
  ASSERT_EQ(answers[-1], 0);

  json expected_reveals = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    json a = answers[int(i)];  // a copy: a missing key then reads as null
    if (cases[i].error.empty()) {
      EXPECT_EQ(a["ok"], true);
      EXPECT_EQ(a["value"], nullptr);
      expected_reveals.push_back(event("reveal", cases[i].shown));
    } else {
      EXPECT_EQ(a["error"], cases[i].error);
    }
  }
  EXPECT_EQ(answers[50]["error"], "command reveal_in_finder missing required key path");
  EXPECT_EQ(answers[100]["value"], expected_reveals);
}

// An unknown args key is ignored rather than refused.
TEST(ImmediateCommands, PlatformNameIsLinux) {
  TempHome t;
  auto answers = run_harness({request(1, "platform_name", {{"ignored", 1}})});
  EXPECT_EQ(answers[1]["value"], "linux");
}

// Each test gets its own temporary home. list_file is where the list is kept under the home's
// .tarnwell folder, and stored parses that file so tests compare what was saved, not only the
// answers.
class CustomPathCommands : public ::testing::Test {
 protected:
  fs::path list_file() const { return home_.home() / ".tarnwell/custom_paths.json"; }
  json stored() const { return json::parse(TempHome::read_text(list_file())); }
  TempHome home_;
};

// Duplicates are judged on exact text: case, a trailing slash and a leading space all make a path
// differ, and even the empty string is stored. Only the repeat in request 7 is dropped, which
// leaves five entries in insertion order. A number given as the path fails argument parsing with a
// message naming the key and the command.
TEST_F(CustomPathCommands, AddKeepsOrderAndComparesExactText) {
  auto answers = run_harness({
      request(1, "get_custom_paths"),
      request(2, "add_custom_path", {{"path", "/data/Models"}}),
      request(3, "add_custom_path", {{"path", "/data/models"}}),
      request(4, "add_custom_path", {{"path", "/data/Models/"}}),
      request(5, "add_custom_path", {{"path", " /data/Models"}}),
      request(6, "add_custom_path", {{"path", ""}}),
      request(7, "add_custom_path", {{"path", "/data/Models"}}),
      request(8, "add_custom_path"),
      request(9, "add_custom_path", {{"path", 7}}),
      request(10, "get_custom_paths"),
  });
  ASSERT_EQ(answers[-1], 0);
  EXPECT_EQ(answers[1]["value"], json::array());
  for (int id = 2; id <= 7; ++id) EXPECT_EQ(answers[id]["ok"], true) << id;
  EXPECT_EQ(answers[8]["error"], "command add_custom_path missing required key path");
  EXPECT_TRUE(answers[9]["error"].get<std::string>().starts_with("invalid args `path` for command `add_custom_path`"));
  const json expected = {"/data/Models", "/data/models", "/data/Models/", " /data/Models", ""};
  EXPECT_EQ(answers[10]["value"], expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(CustomPathCommands, AddingAPresentPathWritesNothing) {
  // A form that the store would never write itself, so any rewrite shows.
  TempHome::write_text(list_file(), "[\"/a\",   \"/b\"]");
  // The answer is ok even though nothing changes. The byte-for-byte read afterwards proves the
  // file was never rewritten.
  auto answers = run_harness({request(1, "add_custom_path", {{"path", "/b"}})});
  EXPECT_EQ(answers[1]["ok"], true);
  EXPECT_EQ(TempHome::read_text(list_file()), "[\"/a\",   \"/b\"]");
}

// Remove writes the list even when nothing matches, so a missing file is created holding []. It
// drops every entry equal to the path, here both copies of /a, and keeps /A because the comparison
// is case-sensitive.
TEST_F(CustomPathCommands, RemoveDropsEveryCopyAndAlwaysWrites) {
  auto answers = run_harness({request(1, "remove_custom_path", {{"path", "/nowhere"}})});
  EXPECT_EQ(answers[1]["ok"], true);
  ASSERT_TRUE(fs::exists(list_file()));
  EXPECT_EQ(stored(), json::array());

  TempHome::write_text(list_file(), R"(["/a","/b","/a","/A","/c"])");
  answers = run_harness({
      request(1, "remove_custom_path", {{"path", "/a"}}),
      request(2, "get_custom_paths"),
      request(3, "remove_custom_path", {{"path", "/zzz"}}),
      request(4, "remove_custom_path", {}),
  });
  EXPECT_EQ(answers[1]["ok"], true);
  const json expected = {"/b", "/A", "/c"};
  EXPECT_EQ(answers[2]["value"], expected);
  EXPECT_EQ(answers[3]["ok"], true);
  EXPECT_EQ(answers[4]["error"], "command remove_custom_path missing required key path");
  EXPECT_EQ(stored(), expected);
}

TEST_F(CustomPathCommands, SaveFailuresReachThePageUnchanged) {
  // The data folder's name is taken by a file, so the list cannot be written.
  TempHome::write_text(home_.home() / ".tarnwell", "not a folder");
  auto answers = run_harness({
      request(1, "add_custom_path", {{"path", "/a"}}),
      request(2, "remove_custom_path", {{"path", "/a"}}),
      request(3, "get_custom_paths"),
  });
  // Both changing commands answer ok false with an error ending in "(os error N)". Reading the
  // list afterwards still gives an empty array, and the blocking file keeps its text.
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answers[id]["ok"], false);
    EXPECT_THAT(answers[id]["error"].get<std::string>(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  }
  EXPECT_EQ(answers[3]["value"], json::array());
  EXPECT_EQ(TempHome::read_text(home_.home() / ".tarnwell"), "not a folder");
}

TEST(PickFolder, AnswersTheDialogsChoiceOrNull) {
  TempHome t;
  // Each task waits for its own answer, so the picks run one after another through the queue.
  auto answers = run_harness({
      dialog_answer(1, "/media/usb/Models With Spaces"),
      request(2, "pick_folder"),
  });
  EXPECT_EQ(answers[2]["value"], "/media/usb/Models With Spaces");

  // A null dialog answer, meaning a cancelled pick, is a success with a null value, not an error.
  answers = run_harness({dialog_answer(1, nullptr), request(2, "pick_folder")});
  EXPECT_EQ(answers[2]["ok"], true);
  EXPECT_EQ(answers[2]["value"], nullptr);
  // Nothing is added by the pick itself.
  answers = run_harness({request(3, "get_custom_paths")});
  EXPECT_EQ(answers[3]["value"], json::array());
}

// The title is fixed and is recorded as the event target of each ask. A lone byte that is not
// UTF-8 in the chosen path becomes the three replacement bytes, so the answer is valid UTF-8 text.
TEST(PickFolder, AsksWithItsTitleAndGivesValidText) {
  ScriptedGui gui;
  gui.queue_answer("/mnt/caf\xE9");
  gui.queue_answer(std::nullopt);
  EXPECT_EQ(pick_folder(gui), std::optional<std::string>("/mnt/caf\xEF\xBF\xBD"));
  EXPECT_EQ(pick_folder(gui), std::nullopt);
  const GuiEvent dialog{"dialog", "Select a folder to scan for AI models"};
  EXPECT_THAT(gui.events(), ElementsAre(dialog, dialog));
}

// use_xdg_desktop writes a one-line user-dirs.dirs under the temporary home's .config folder
// naming the Desktop folder. The value is quoted and may start with $HOME.
class SaveReport : public ::testing::Test {
 protected:
  void use_xdg_desktop(const std::string& value) {
    TempHome::write_text(home_.home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + value + "\"\n");
  }
  fs::path desktop() const { return home_.home() / "Desktop"; }
  fs::path report() const { return desktop() / "tarnwell-report.md"; }
  // Anything the write left beside the report.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of directory iteration order.
    std::ranges::sort(names);
    return names;
  }
  TempHome home_;
};

// $HOME in the entry expands to the temporary home, so the report goes to Sync/Schreibtisch even
// though a plain Desktop folder exists. Content with CRLF, non-ASCII text and an emoji is written
// byte for byte, and the answer is the full path.
TEST_F(SaveReport, WritesTheContentUnchangedToTheDesktopOfTheUserDirs) {
  const fs::path redirected = home_.home() / "Sync/Schreibtisch";
  fs::create_directories(redirected);
  fs::create_directories(desktop());
  use_xdg_desktop("$HOME/Sync/Schreibtisch");
  const std::string content = "# Tarnwell report\r\n\n| Model | Size |\n|---|---|\n| Llama ü 🦙 | 4.1 GB |\n";
  auto answers = run_harness({request(1, "save_report", {{"content", content}})});
  ASSERT_EQ(answers[1]["ok"], true) << answers[1];
  EXPECT_EQ(answers[1]["value"], (redirected / "tarnwell-report.md").string());
  EXPECT_EQ(TempHome::read_text(redirected / "tarnwell-report.md"), content);
  EXPECT_FALSE(fs::exists(report()));
}

// With no user-dirs file, home/Desktop is used. When that folder is missing, the write fails with
// ENOENT instead of creating it.
TEST_F(SaveReport, FallsBackToHomeDesktopWhichItNeverCreates) {
  auto answers = run_harness({request(1, "save_report", {{"content", "x"}})});
  EXPECT_EQ(answers[1]["error"], "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(desktop()));

  // A Desktop entry that names the home folder itself switches the folder off.
  use_xdg_desktop("$HOME/");
  fs::create_directories(desktop());
  answers = run_harness({request(1, "save_report", {{"content", ""}}), request(2, "save_report")});
  ASSERT_EQ(answers[1]["ok"], true) << answers[1];
  EXPECT_EQ(answers[1]["value"], report().string());
  EXPECT_TRUE(fs::is_regular_file(report()));
  EXPECT_EQ(fs::file_size(report()), 0u);
  EXPECT_EQ(answers[2]["error"], "command save_report missing required key content");
}

// An existing, longer report is replaced whole, so no tail of the old text survives. A symlink at
// the report's name becomes a regular file, its target keeps its text, and no other name is left
// in the folder.
TEST_F(SaveReport, ReplacesTheReportAndALinkAtItsName) {
  fs::create_directories(desktop());
  TempHome::write_text(report(), "old report that is much longer than the new one\n");
  auto answers = run_harness({request(1, "save_report", {{"content", "new"}})});
  ASSERT_EQ(answers[1]["ok"], true) << answers[1];
  EXPECT_EQ(TempHome::read_text(report()), "new");

  // A link planted at the report's name must not redirect the write to its target.
  const fs::path victim = TempHome::write_text(home_.home() / ".bashrc", "keep me\n");
  fs::remove(report());
  fs::create_symlink(victim, report());
  answers = run_harness({request(1, "save_report", {{"content", "report"}})});
  ASSERT_EQ(answers[1]["ok"], true) << answers[1];
  EXPECT_FALSE(fs::is_symlink(report()));
  EXPECT_EQ(TempHome::read_text(report()), "report");
  EXPECT_EQ(TempHome::read_text(victim), "keep me\n");
  EXPECT_EQ(names_in(desktop()), std::vector<std::string>{"tarnwell-report.md"});
}

// A failure part-way through the write leaves the previous report unchanged and leaves no partial
// file beside it. A save that fails never calls the opener.
TEST_F(SaveReport, AFailedWriteLeavesTheOldReportWholeAndOpensNothing) {
  fs::create_directories(desktop());
  TempHome::write_text(report(), "previous report\n");
  ScriptedGui gui;

  // A file-size limit makes the write itself fail part-way, whoever runs the test.
  struct sigaction ignore {
  }, old_action{};
  // SIGXFSZ is ignored, so going over the limit makes the write fail with EFBIG instead of killing
  // the test process. The limit and the handler are both put back right after the call, before any
  // assertion can return early.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // A limit of 4096 bytes against 100,000 bytes of content makes sure the write crosses it.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = save_report(gui, std::string(100'000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(TempHome::read_text(report()), "previous report\n");
  EXPECT_EQ(names_in(desktop()), std::vector<std::string>{"tarnwell-report.md"});

  // A folder at the report's name: the rename fails and nothing is left behind.
  fs::remove(report());
  // A folder that holds an entry cannot be replaced by a rename, so the save fails with EISDIR.
  // The folder remains the only name on the desktop.
  fs::create_directories(report() / "inside");
  r = save_report(gui, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(desktop()), std::vector<std::string>{"tarnwell-report.md"});
  EXPECT_THAT(gui.events(), IsEmpty());
}

// The opener receives a file URI of the written path. The space, the # and the bytes of ü are
// percent-encoded, as %20, %23 and %C3%BC. The opener's failure is ignored, and the save still
// answers with the plain path.
TEST_F(SaveReport, OpensTheWrittenFileByItsUriAndIgnoresTheOpenersFailure) {
  const fs::path folder = home_.home() / "My Desk #1 ü";
  fs::create_directories(folder);
  use_xdg_desktop(folder.string());
  ScriptedGui gui;
  gui.fail_opening("Operation not supported");
  auto r = save_report(gui, "# report\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (folder / "tarnwell-report.md").string());
  // The temporary home's own name is plain ASCII.
  EXPECT_THAT(gui.events(), ElementsAre(GuiEvent{"open", "file://" + home_.home().string() +
                                                             "/My%20Desk%20%231%20%C3%BC/tarnwell-report.md"}));
}

}  // namespace
}  // namespace tarnwell
