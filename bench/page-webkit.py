#!/usr/bin/python3
# The page bench of bench/page.mjs in WebKitGTK, the engine of the real window: the page's first render after
# scan_all answers and one filter keystroke that narrows the rows to 2 %, against the same plain static table,
# page and reference alternating. Needs the built page and python3-gi with gir1.2-webkit2-4.1; run it under
#   xvfb-run -a dbus-run-session /usr/bin/python3 bench/page-webkit.py [rows,rows,...] [runs]
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.environ.get("TARNWELL_DIST", os.path.join(ROOT, "dist"))
SIZES = [int(n) for n in (sys.argv[1] if len(sys.argv) > 1 else "1000,5000,10000").split(",")]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
KEY = "z"

# Runs in every document before its own scripts. The page gets a bridge that answers from memory; each measure
# reports to the bench through the "bench" message handler.
DRIVER = r"""
(() => {
  const report = (m) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(m));
  const afterPaint = (ready) => new Promise((resolve) => {
    const check = () => (ready() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(check, 0));
    check();
  });
  const key = %(key)s;
  if (location.pathname === '/reference.html') {
    addEventListener('load', async () => {
      const rows = await (await fetch('/rows.json')).json();
      const body = document.querySelector('tbody');
      let t0 = performance.now();
      body.innerHTML = rows;
      await afterPaint(() => true);
      const render = performance.now() - t0;
      t0 = performance.now();
      for (const tr of [...document.querySelectorAll('tbody tr')]) if (!tr.dataset.key.includes(key)) tr.remove();
      await afterPaint(() => true);
      report({ render, keystroke: performance.now() - t0, left: document.querySelectorAll('tbody tr').length });
    });
    return;
  }
  let answer = null;
  const bridge = {
    postMessage({ cmd }) {
      if (cmd === 'scan_trash' || cmd === 'get_custom_paths') return Promise.resolve([]);
      if (cmd === 'scan_all') return new Promise((resolve) => (answer = resolve));
      return Promise.reject(new Error('Command ' + cmd + ' not found'));
    },
  };
  // The registered handler stands in for the window's; its method is replaced by the one answering from memory.
  window.webkit.messageHandlers.tarnwell.postMessage = bridge.postMessage;
  addEventListener('load', async () => {
    const result = await (await fetch('/scan.json')).json();
    await afterPaint(() => document.querySelector('.topbar__scan-btn'));
    document.querySelector('.topbar__scan-btn').click();
    await afterPaint(() => answer !== null);
    let t0 = performance.now();
    answer(result);
    await afterPaint(() => document.querySelectorAll('.model-table tbody tr').length > 0);
    const render = performance.now() - t0;
    const input = document.querySelector('.searchbar__input');
    t0 = performance.now();
    input.value = key;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await afterPaint(() => true);
    report({ render, keystroke: performance.now() - t0, left: document.querySelectorAll('.model-table tbody tr').length });
  });
})();
""" % {"key": json.dumps(KEY)}


def serve(extra):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=DIST, **kw)

        def translate_path(self, path):
            name = path.split("?")[0].lstrip("/")
            return os.path.join(extra, name) if name in ("scan.json", "reference.html", "rows.json") else super().translate_path(path)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(url):
    """Loads one document in a fresh window and returns what its driver reported."""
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
    view = WebKit2.WebView.new_with_user_content_manager(content)
    # As the application's window sets it (src/app/window.cpp).
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window = Gtk.Window()
    window.set_default_size(1100, 700)
    window.add(view)
    window.show_all()
    view.load_uri(url)
    GLib.timeout_add_seconds(600, Gtk.main_quit)
    Gtk.main()
    window.destroy()
    if not got:
        raise SystemExit(f"no figures from {url}")
    return got


def main():
    print(f"WebKitGTK {WebKit2.get_major_version()}.{WebKit2.get_minor_version()}, {RUNS} runs per size, "
          "medians in ms (page / reference = ratio; targets 1.3 and 1.5)")
    with tempfile.TemporaryDirectory(prefix="tarnwell-bench-") as extra:
        server = serve(extra)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        for n in SIZES:
            subprocess.run(["node", os.path.join(ROOT, "bench", "page.mjs"), "--write", extra, str(n)], check=True,
                           env={**os.environ, "TARNWELL_DIST": DIST})
            # The rows of the reference as data, so that parsing them is part of its measure.
            with open(os.path.join(extra, "reference.html"), encoding="utf-8") as f:
                doc = f.read()
            start = doc.index("window.__rows = ") + len("window.__rows = ")
            rows = doc[start:doc.index(";</script>", start)]
            with open(os.path.join(extra, "rows.json"), "w", encoding="utf-8") as f:
                f.write(rows)
            page, ref = [], []
            for _ in range(RUNS):
                page.append(measure(f"{base}/"))
                ref.append(measure(f"{base}/reference.html"))
            if page[0]["left"] != ref[0]["left"]:
                raise SystemExit(f"rows left differ: page {page[0]['left']}, reference {ref[0]['left']}")

            def line(what, key):
                p = statistics.median(x[key] for x in page)
                r = statistics.median(x[key] for x in ref)
                return f"{what} {p:.1f} / {r:.1f} = {p / r:.2f}"

            print(f"{n:6} rows: {line('first render', 'render')}; "
                  f"{line('keystroke to %d rows' % page[0]['left'], 'keystroke')}", flush=True)
        server.shutdown()


main()
