// trash-cli is the peer: what one side trashes, the other lists and restores. Both run against the temporary
// home (the child processes inherit HOME, XDG_DATA_HOME and TZ).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "harness_client.h"
#include "platform/freedesktop/freedesktop_trash.h"
#include "test_trash_fixture.h"
#include "trash/commands.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

// Wraps s in single quotes for the shell. Each ' becomes '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line, feeding it input; returns its standard output.
std::string run(const std::string& command, const std::string& input = "") {
  // The input is passed to printf as an argument, not as its format, so a % in it is printed as it
  // stands. Standard error is merged, so the result also holds any error text.
  std::string full = "printf %s " + quote(input) + " | " + command + " 2>&1";
  // A failed popen gives empty output. The command's exit status is never checked.
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Formats t in the process's local zone, so it follows the TZ that the fixture sets. This is the
// date form the test looks for in trash-list output.
std::string local_stamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Stats the entry itself, not a link target. st is zeroed first, so a failed lstat gives 0.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

class TrashCliPeer : public TrashHome {
 protected:
  void SetUp() override {
    TrashHome::SetUp();
    // Skips when the shell finds no trash-list. The zone half an hour off makes a date written or
    // read in UTC show up as a mismatch.
    if (run("command -v trash-list").empty()) GTEST_SKIP() << "trash-cli is not installed";
    set("TZ", "XYZ-05:30");
  }
};

TEST_F(TrashCliPeer, WhatWeTrashIsListedAndRestoredByTrashCli) {
  // A non-ASCII name with a space, so trash-cli has to decode the percent-encoded Path= that we
  // write.
  fs::path p = file("models/Ünï model.gguf", "weights");
  std::time_t before = std::time(nullptr);
  auto out = move_to_trash("m", "M", "Custom", 7, {p.native()});
  ASSERT_TRUE(out.success) << out.error.value_or("");
  std::time_t after = std::time(nullptr);

  std::string listed = run("trash-list");
  // The deletion can fall in the second of before or of after, so either stamp is accepted.
  bool dated = listed.find(local_stamp(before) + " " + p.native() + "\n") != std::string::npos ||
               listed.find(local_stamp(after) + " " + p.native() + "\n") != std::string::npos;
  EXPECT_TRUE(dated) << listed;

  // "0\n" is fed to trash-restore as its answer, choosing the first item it offers under
  // work/models.
  run("trash-restore " + quote((work / "models").native()), "0\n");
  EXPECT_EQ(read_text(p), "weights");
  EXPECT_TRUE(scan_trash().empty()) << "restored elsewhere: no longer listed";
  EXPECT_TRUE(delete_permanently(load_trash_log()[0].id)) << "a delete then only drops the entry";
  EXPECT_EQ(read_text(p), "weights");
  EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(TrashCliPeer, WhatTrashCliTrashesIsListedAndRestoredByUs) {
  // A space and a % in the name, so we have to decode the Path= that trash-cli writes.
  fs::path p = file("dl/a b%.bin", "x");
  std::time_t before = std::time(nullptr);
  run("trash-put " + quote(p.native()));
  std::time_t after = std::time(nullptr);
  ASSERT_FALSE(fs::exists(p));

  auto items = list_bin_items();
  ASSERT_TRUE(items);
  const BinItem* mine = nullptr;
  // Picks the item whose original folder is work/dl; if several match, the last one wins.
  for (const auto& item : *items)
    if (item.originalFolder == work / "dl") mine = &item;
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->originalName, "a b%.bin");
  EXPECT_EQ(mine->binPath, trash() / "files/a b%.bin");
  // deletedAt falls between before and after only if the local date is read in the same TZ.
  EXPECT_GE(mine->deletedAt, before) << "the local date read in the same zone";
  EXPECT_LE(mine->deletedAt, after);

  ASSERT_TRUE(restore_bin_item(*mine));
  EXPECT_EQ(read_text(p), "x");
  EXPECT_EQ(run("trash-list").find(p.native()), std::string::npos);
}

// /dev/shm is a file system of its own: items there stay there, in its top-directory trash.
class TrashCliOtherFileSystem : public TrashCliPeer {
 protected:
  void SetUp() override {
    TrashCliPeer::SetUp();
    // Stops here when the parent skipped, so the /dev/shm checks and the temp folder are not made.
    if (IsSkipped()) return;
    struct stat shm {
    }, tmp{};
    // Skips unless /dev/shm can be stat'ed, is on a device other than the work folder's, and is
    // writable.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      GTEST_SKIP() << "/dev/shm is not a separate writable file system here";
    shm_dir = make_temp_dir("/dev/shm", "tarnwell-interop");
    // The per-user top-directory trash of /dev/shm.
    shm_trash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
  }
  // That trash is shared with other runs and outlives the temporary home, so every listed item
  // from this run's folder is purged and purge errors are ignored.
  void TearDown() override {
    if (!shm_dir.empty()) {
      if (auto items = list_bin_items()) {
        for (const auto& item : *items)
          if (item.originalFolder.native().starts_with(shm_dir.native())) (void)purge_bin_item(item);
      }
      std::error_code ec;
      fs::remove_all(shm_dir, ec);
    }
    TrashCliPeer::TearDown();
  }
  fs::path shm_dir, shm_trash;
};

TEST_F(TrashCliOtherFileSystem, BothSidesUseTheTopDirectoryTrashAndNeverCopy) {
  // The unique mkdtemp suffix keeps this run's names apart in the shared trash.
  const std::string run_id = shm_dir.filename().native();  // the trash of /dev/shm is shared with other runs
  fs::path ours = shm_dir / ("ours-" + run_id + ".gguf");
  write_text(ours, "ours");
  ino_t ino = inode_of(ours);
  auto out = move_to_trash("m", "M", "Custom", 4, {ours.native()});
  ASSERT_TRUE(out.success) << out.error.value_or("");
  // The same inode in the trash shows a rename, not a copy, and the home trash's files/ is never
  // made.
  EXPECT_EQ(inode_of(shm_trash / "files" / ours.filename()), ino);
  EXPECT_FALSE(fs::exists(trash() / "files"));
  EXPECT_EQ(load_trash_log()[0].trashedPaths[0], (shm_trash / "files" / ours.filename()).native());
  EXPECT_NE(run("trash-list").find(" " + ours.native() + "\n"), std::string::npos);

  fs::path theirs = shm_dir / ("theirs-" + run_id + ".bin");
  write_text(theirs, "theirs");
  run("trash-put " + quote(theirs.native()));
  auto items = list_bin_items();
  ASSERT_TRUE(items);
  int found = 0;
  for (const auto& item : *items) {
    // Only this run's item counts, so a /dev/shm that is listed more than once would show as found
    // > 1.
    if (item.originalFolder != shm_dir || item.originalName != theirs.filename()) continue;
    ++found;
    EXPECT_EQ(item.binPath, shm_trash / "files" / theirs.filename());
  }
  EXPECT_EQ(found, 1) << "one item, however often /dev/shm is mounted";

  run("trash-restore " + quote(ours.native()), "0\n");
  EXPECT_EQ(read_text(ours), "ours");
  // An unchanged inode after trash-cli's restore shows that no copy was made on the way back
  // either.
  EXPECT_EQ(inode_of(ours), ino);
}

// Three harness runs share one temp home. first[n] is the answer to the request with id n: a
// negative sizeBytes, a missing allPaths and a missing entryId are rejected, and then a valid move
// succeeds.
TEST(TrashCommandsDispatch, TheFourCommandsAnswerThroughTheHarness) {
  tarnwell::fixture::TempHome t;
  fs::path p = tarnwell::fixture::TempHome::write_text(t.root() / "w/m.gguf", "m");
  std::string paths = nlohmann::json::array({p.native()}).dump();
  auto first = tarnwell::fixture::run_harness({
      R"({"id":1,"cmd":"move_to_trash","args":{"modelId":"m","modelName":"M","source":"Custom","sizeBytes":-1,"allPaths":[]}})",
      R"({"id":2,"cmd":"move_to_trash","args":{"modelId":"m","modelName":"M","source":"Custom","sizeBytes":5}})",
      R"({"id":3,"cmd":"restore_from_trash","args":{}})",
      R"({"id":4,"cmd":"move_to_trash","args":{"modelId":"m","modelName":"M","source":"Custom","sizeBytes":5,"allPaths":)" +
          paths + "}}",
  });
  // rfind at position 0 checks only that the error starts with this prefix; the parser's detail
  // follows it.
  EXPECT_EQ(first[1]["error"].get<std::string>().rfind("invalid args `sizeBytes` for command `move_to_trash`: ", 0), 0u)
      << first[1];
  EXPECT_EQ(first[2]["error"], "command move_to_trash missing required key allPaths");
  EXPECT_EQ(first[3]["error"], "command restore_from_trash missing required key entryId");
  EXPECT_EQ(first[4]["value"],
            nlohmann::json::parse(R"({"success":true,"deletedPaths":)" + paths + R"(,"error":null})"));

  // A new harness run still finds the entry of the earlier run, with its size of 5.
  auto second = tarnwell::fixture::run_harness({R"({"id":1,"cmd":"scan_trash","args":{}})"});
  ASSERT_EQ(second[1]["value"].size(), 1u) << second[1];
  std::string id = second[1]["value"][0]["id"];
  EXPECT_EQ(second[1]["value"][0]["sizeBytes"], 5);

  auto third = tarnwell::fixture::run_harness({
      R"({"id":1,"cmd":"delete_permanently","args":{"entryId":"nope"}})",
      R"({"id":2,"cmd":"restore_from_trash","args":{"entryId":)" + nlohmann::json(id).dump() + "}}",
  });
  // An unknown id gives "Trash entry not found". Restoring the real id answers ok with a null
  // value and puts the file back.
  EXPECT_EQ(third[1]["error"], "Trash entry not found");
  EXPECT_TRUE(third[2]["ok"].get<bool>()) << third[2];
  EXPECT_EQ(third[2]["value"], nullptr);
  EXPECT_EQ(tarnwell::fixture::TempHome::read_text(p), "m");
}

}  // namespace
