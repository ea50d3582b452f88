#!/usr/bin/python3
# The page bench of bench/page.mjs in WebKitGTK, the engine of the real window, at its default size (1100x700): the
# same figures against the same plain reference, page and reference alternating. Needs the built page and python3-gi
# with gir1.2-webkit2-4.1; run it under
#   xvfb-run -a /usr/bin/python3 bench/page-webkit.py [rows,rows,...] [runs]
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

# GTK's settings (dconf) and the accessibility bus's socket go under $XDG_RUNTIME_DIR, else ~/.cache, and the GL
# shader cache under ~/.cache. The bench runs itself again in a folder of its own with a session bus of its own,
# whose services start with that folder too, so that nothing lands in the caller's home.
if "TARNWELL_BENCH_DIR" not in os.environ:
    own = tempfile.mkdtemp(prefix="tarnwell-bench-")
    env = {**os.environ, "TARNWELL_BENCH_DIR": own, "XDG_RUNTIME_DIR": own,
           "XDG_CACHE_HOME": os.path.join(own, "cache")}
    try:
        code = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                              env=env).returncode
    finally:
        shutil.rmtree(own, ignore_errors=True)
    sys.exit(code)
EXTRA = os.environ["TARNWELL_BENCH_DIR"]

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.environ.get("TARNWELL_DIST", os.path.join(ROOT, "dist"))
SIZES = [int(n) for n in (sys.argv[1] if len(sys.argv) > 1 else "1000,5000,10000").split(",")]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
KEY = "z"

# The in-page side, shared with bench/page.mjs, and what each document runs with it once loaded; each document
# reports its figures through the "bench" message handler.
with open(os.path.join(ROOT, "bench", "lib", "page-driver.js"), encoding="utf-8") as f:
    DRIVER = f.read() + r"""
(() => {
  const report = (m) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(m));
  const get = async (name) => (await fetch(name)).json();
  const key = %(key)s;
  addEventListener('error', (e) => report({ error: String(e.message) }));
  addEventListener('unhandledrejection', (e) => report({ error: String(e.reason) }));
  addEventListener('load', async () => {
    if (location.pathname === '/plain.html')
      report(await window.__bench.runPlain(await get('/plain-rows.json'), await get('/orders.json'), key));
    else report(await window.__bench.runPage(await get('/scan.json'), key));
  });
})();
""" % {"key": json.dumps(KEY)}

# What bench/page.mjs --write puts into the bench's folder.
WRITTEN = ("scan.json", "orders.json", "plain.html", "plain-rows.json")


def serve(extra):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=DIST, **kw)

        def translate_path(self, path):
            name = path.split("?")[0].lstrip("/")
            return os.path.join(extra, name) if name in WRITTEN else super().translate_path(path)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(url, context):
    """Loads one document in a fresh window of `context` and returns what its driver reported."""
    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript(DRIVER, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    content.register_script_message_handler("bench")
    content.register_script_message_handler("tarnwell")
    got = {}

    def on_message(_manager, message):
        got.update(json.loads(message.get_js_value().to_string()))
        Gtk.main_quit()

    content.connect("script-message-received::bench", on_message)
    view = WebKit2.WebView(user_content_manager=content, web_context=context)
    # As the application's window sets it (src/app/window.cpp).
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window = Gtk.Window()
    window.set_default_size(1100, 700)
    window.add(view)
    window.show_all()
    view.load_uri(url)
    GLib.timeout_add_seconds(3600, Gtk.main_quit)
    Gtk.main()
    window.destroy()
    if not got or "error" in got:
        raise SystemExit(f"no figures from {url}: {got.get('error', 'no answer')}")
    return got


def main():
    print(f"WebKitGTK {WebKit2.get_major_version()}.{WebKit2.get_minor_version()}, {RUNS} runs per size, "
          "medians in ms: page / reference = ratio", flush=True)
    page_mjs = os.path.join(ROOT, "bench", "page.mjs")
    env = {**os.environ, "TARNWELL_DIST": DIST}
    server = serve(EXTRA)
    # One web context for every load, as the default one would be, with its data and cache in the bench's
    # folder rather than the caller's own.
    context = WebKit2.WebContext(website_data_manager=WebKit2.WebsiteDataManager(
        base_data_directory=os.path.join(EXTRA, "data"), base_cache_directory=os.path.join(EXTRA, "web-cache")))
    base = f"http://127.0.0.1:{server.server_address[1]}"
    for n in SIZES:
        subprocess.run(["node", page_mjs, "--write", EXTRA, str(n)], check=True, env=env)
        samples = {"page": [], "plain": []}
        for _ in range(RUNS):
            samples["page"].append(measure(f"{base}/", context))
            samples["plain"].append(measure(f"{base}/plain.html", context))
        # The medians and ratios come from the same code as chromium's.
        subprocess.run(["node", page_mjs, "--report"], input=json.dumps({"n": n, **samples}), text=True,
                       check=True, env=env)
    server.shutdown()


main()
