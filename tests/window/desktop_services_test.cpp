// The desktop services against a private session bus and private default handlers: reveal through the file
// manager's D-Bus interface or, without one, by opening the folder; links handed to the handler as data.
// Run under dbus-run-session.
#include "app/desktop_services.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::path g_home;

// Turns the main loop until `done` or five seconds pass.
bool spin_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Every launch of the recording handler appends its argument count and arguments, one per line.
std::vector<std::string> launches() {
  std::vector<std::string> lines;
  std::ifstream in(g_home / "launched");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct FakeFileManager {
  std::vector<std::string> uris;
  std::string startup_id;
  guint owner = 0;
  guint object = 0;
  bool acquired = false;
};

void on_file_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto& fm = *static_cast<FakeFileManager*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &iter, &startup);
    for (const gchar* uri; g_variant_iter_next(iter, "&s", &uri);) fm.uris.emplace_back(uri);
    g_variant_iter_free(iter);
    fm.startup_id = startup;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

TEST(LinkService, RevealAsksTheFileManagerToShowTheItem) {
  static const char* xml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  FakeFileManager fm;
  static const GDBusInterfaceVTable vtable{on_file_manager_call, nullptr, nullptr, {}};
  fm.object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, &fm,
                                                nullptr, nullptr);
  fm.owner = g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer d) { static_cast<FakeFileManager*>(d)->acquired = true; }, nullptr,
      &fm, nullptr);
  ASSERT_TRUE(spin_until([&] { return fm.acquired; }));

  fs::path item = g_home / "models dir" / "a b#1.gguf";
  fs::create_directories(item.parent_path());
  std::ofstream(item).put('x');
  tarnwell::LinkService links;
  links.reveal_item(item.string());
  ASSERT_TRUE(spin_until([&] { return !fm.uris.empty(); }));
  gchar* expected = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  EXPECT_EQ(fm.uris, std::vector<std::string>{expected});
  g_free(expected);
  EXPECT_TRUE(launches().empty()) << "no fallback when the file manager answered";

  g_bus_unown_name(fm.owner);
  g_dbus_connection_unregister_object(bus, fm.object);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_dbus_node_info_unref(info);
}

TEST(LinkService, RevealWithoutAFileManagerOpensTheContainingFolder) {
  fs::remove(g_home / "launched");
  fs::path item = g_home / "other dir" / "model.bin";
  fs::create_directories(item.parent_path());
  std::ofstream(item).put('x');
  tarnwell::LinkService links;
  links.reveal_item(item.string());
  ASSERT_TRUE(spin_until([] { return launches().size() >= 2; }));
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(launches(), (std::vector<std::string>{"1", item.parent_path().string()}));
}

TEST(LinkService, OpenFromAWorkerPassesTheAddressAsOneArgument) {
  fs::remove(g_home / "launched");
  const std::string url = "https://example.invalid/a b?q=\"x\";touch $HOME/pwned&y=`id`";
  tarnwell::LinkService links;
  auto result = std::async(std::launch::async, [&] { return links.open_uri(url); });
  ASSERT_TRUE(spin_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto opened = result.get();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(spin_until([] { return launches().size() >= 2; }));
  auto got = launches();
  EXPECT_EQ(got[0], "1");
  EXPECT_NE(got[1].find("example.invalid"), std::string::npos) << got[1];
  EXPECT_NE(got[1].find(";touch"), std::string::npos) << got[1];
  EXPECT_FALSE(fs::exists(g_home / "pwned"));
}

TEST(LinkService, OpenWithoutAHandlerFailsWithTheSystemText) {
  tarnwell::LinkService links;
  auto opened = links.open_uri("mailto:someone@example.invalid");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

TEST(FolderDialogService, OnTheMainThreadAnswersNoneInsteadOfWaitingOnItself) {
  tarnwell::FolderDialogService dialogs;
  EXPECT_EQ(dialogs.pick_folder("Select a folder to scan for AI models"), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  // Private handlers and folders, set before GIO reads any of them.
  char tmpl[] = "/tmp/tarnwell-desktop-XXXXXX";
  g_home = mkdtemp(tmpl);
  fs::create_directories(g_home / "data/applications");
  fs::create_directories(g_home / "config");
  fs::path recorder = g_home / "record.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << (g_home / "launched").string() << "'\n";
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(g_home / "data/applications/recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
      << " %u\nMimeType=inode/directory;x-scheme-handler/https;\n";
  std::ofstream(g_home / "config/mimeapps.list")
      << "[Default Applications]\ninode/directory=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (g_home / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (g_home / "none").c_str(), 1);
  setenv("TMPDIR", g_home.c_str(), 1);
  setenv("GIO_USE_VFS", "local", 1);
  // This thread plays the event loop's part, as in the program.
  g_main_context_acquire(g_main_context_default());
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  fs::remove_all(g_home);
  return rc;
}
