#!/usr/bin/python3
# The table's rows in WebKitGTK, the real window's engine, at the window's size: keyboard focus that moves into a
# block of rows out of view (which the engine skips drawing) brings its control into view between the header and
# the selection footer. The built page runs in a web view with a stand-in bridge; the keys are real X key events.
#   rows_webkit_test.py <dist folder>
# Runs inside `xvfb-run ... tests/window/test_session.sh`.
import http.server
import json
import os
import subprocess
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GdkX11, GLib, Gtk, WebKit2  # noqa: E402,F401

DIST = sys.argv[1]
ROWS = 1000

# The stand-in bridge: an empty Trash, no folders, and a scan of ROWS models. An answer reads the same whether the
# page takes it as a value or as JSON text.
BRIDGE = r"""
(() => {
  const answer = (value) => {
    const text = JSON.stringify(value);
    return Object.defineProperty(value, 'toString', { value: () => text });
  };
  const models = Array.from({ length: %(rows)d }, (_, i) => ({
    id: `m-${i}`, name: `model-${String(i).padStart(4, '0')}.gguf`, source: 'Loose',
    sizeBytes: 5_000_000_000 - i * 1000, reclaimableBytes: 5_000_000_000 - i * 1000,
    primaryPath: `/home/ana/Downloads/model-${i}.gguf`, allPaths: [`/home/ana/Downloads/model-${i}.gguf`],
    lastModified: 1_700_000_000, deleteRisk: 'Safe', quantization: null, description: null, isLarge: false,
    partialHash: null,
  }));
  const bridge = window.webkit.messageHandlers.tarnwell;
  bridge.postMessage = ({ cmd }) => {
    if (cmd === 'scan_trash' || cmd === 'get_custom_paths') return Promise.resolve(answer([]));
    if (cmd === 'scan_all') return Promise.resolve(answer({ models, summary: { totalBytes: 0 }, errors: [] }));
    return Promise.reject(new Error(`Command ${cmd} not found`));
  };
  // WebKit drops an unreferenced handler's wrapper, and the replaced method with it.
  window.__bridge = bridge;
})();
""" % {"rows": ROWS}

failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(what)


def serve():
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=DIST, **kw)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# Where the focused control is: its block among the blocks, and whether it lies in view between the header's
# bottom and the footer's top.
WHERE = r"""
(() => {
  const a = document.activeElement;
  const blocks = [...document.querySelectorAll('.rows-block')];
  const r = a.getBoundingClientRect();
  const head = document.querySelector('.model-table--head').getBoundingClientRect();
  const foot = document.querySelector('.footer').getBoundingClientRect();
  return JSON.stringify({
    block: blocks.indexOf(a.closest('.rows-block')), blocks: blocks.length, act: a.dataset.act ?? a.className,
    row: a.closest('tr')?.querySelector('.cell-name__text').textContent ?? null,
    top: r.top, bottom: r.bottom, headBottom: head.bottom, footTop: foot.top, footShown: foot.height > 0,
  });
})()
"""


def steps():
    """The test, one step at a time: ('js', code) gives back the script's value, ('wait', (code, value)) gives it
    back once it is the value (or the time is up), ('key', keys) presses keys, ('sleep', ms) waits."""
    ready = yield ("wait", ("document.querySelectorAll('.model-table tbody tr').length", ROWS))
    check(f"{ROWS} rows drawn", ready == ROWS, ready)
    blocks = yield ("js", "document.querySelectorAll('.rows-block').length")
    check("the rows come in blocks of a hundred", blocks == ROWS // 100, blocks)
    # One selected row shows the footer, whose buttons follow the rows in the keyboard's order.
    yield ("js", "document.querySelector('.model-table tbody .checkbox').click(); 0")
    yield ("sleep", 300)

    # Forward: from the last control of the block before the last, the table scrolled back to its top.
    yield ("js", """(() => {
      const blocks = document.querySelectorAll('.rows-block');
      const buttons = blocks[blocks.length - 2].querySelectorAll('button');
      buttons[buttons.length - 1].focus();
      document.querySelector('.table-wrap').scrollTop = 0;
      return 0; })()""")
    yield ("sleep", 300)
    yield ("key", "Tab")
    where = json.loads((yield ("js", WHERE)))
    check("Tab moved focus into the last block", where["block"] == blocks - 1, where)
    check("to its first row's box", where["act"] == "toggle" and where["row"] == "model-0900.gguf", where)
    check("the footer shows", where["footShown"], where)
    check("the control is in view below the header", where["top"] >= where["headBottom"] - 0.5, where)
    check("and above the footer", where["bottom"] <= where["footTop"] + 0.5, where)

    # Backward: from the footer's first button into the last row, the table scrolled back to its top.
    yield ("js", """(() => {
      document.querySelector('.table-wrap').scrollTop = 0;
      document.querySelector('.footer__move-btn').focus();
      return 0; })()""")
    yield ("sleep", 300)
    yield ("key", "shift+Tab")
    where = json.loads((yield ("js", WHERE)))
    check("Shift+Tab moved focus into the last block", where["block"] == blocks - 1, where)
    check("to the last row's Trash", where["act"] == "trash" and where["row"] == f"model-{ROWS - 1:04d}.gguf", where)
    check("the control is in view below the header", where["top"] >= where["headBottom"] - 0.5, where)
    check("and above the footer", where["bottom"] <= where["footTop"] + 0.5, where)

    # Every block drawn once, then a filter that takes rows out of the blocks out of view: each block holds the
    # room of the rows it has left, not of those it had when last drawn.
    for y in range(0, ROWS * 52, 400):
        yield ("js", f"document.querySelector('.table-wrap').scrollTop = {y}; 0")
        yield ("sleep", 20)
    yield ("js", "document.querySelector('.table-wrap').scrollTop = 0; 0")
    yield ("sleep", 200)
    yield ("js", """(() => {
      const input = document.querySelector('.searchbar__input');
      input.value = '5';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return 0; })()""")
    # Names and paths with a 5: 19 of each hundred, and all of model-0500 to model-0599.
    left = sum(1 for i in range(ROWS) if "5" in str(i))
    got = yield ("wait", ("document.querySelectorAll('.model-table tbody tr').length", left))
    check("the filter left its rows", got == left, got)
    yield ("sleep", 300)
    fit = json.loads((yield ("js", """JSON.stringify([...document.querySelectorAll('.rows-block')].map((b) =>
      [b.querySelectorAll('tr').length, b.offsetHeight, b.querySelector('tr').offsetHeight]))""")))
    row_height = fit[0][2]
    check("each block is as high as its rows", all(h == n * row_height for n, h, _ in fit), fit)


def main():
    server = serve()
    content = WebKit2.UserContentManager()
    content.register_script_message_handler("tarnwell")
    content.add_script(WebKit2.UserScript(BRIDGE, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView(user_content_manager=content)
    # As the application's window sets it (src/app/window.cpp).
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window = Gtk.Window(title="Tarnwell rows")
    window.set_default_size(1100, 700)
    window.add(view)
    window.show_all()
    run = steps()

    def advance(value=None):
        try:
            kind, arg = run.send(value)
        except StopIteration:
            Gtk.main_quit()
            return
        if kind == "sleep":
            GLib.timeout_add(arg, lambda: (advance(), False)[1])
        elif kind == "key":
            xid = window.get_window().get_xid()
            subprocess.run(["xdotool", "windowfocus", "--sync", str(xid)], check=False)
            subprocess.run(["xdotool", "key", "--clearmodifiers", arg], check=True)
            GLib.timeout_add(500, lambda: (advance(), False)[1])
        else:
            evaluate(kind, arg)

    deadline = [GLib.get_monotonic_time() + 60_000_000]

    def evaluate(kind, code):
        expected = None
        if kind == "wait":
            code, expected = code
        def done(v, result):
            try:
                value = v.evaluate_javascript_finish(result)
                got = json.loads(value.to_json(0)) if not value.is_undefined() else None
            except GLib.Error as e:
                got = None
                if kind == "js":
                    check("script ran", False, e.message)
            if kind == "wait" and got != expected and GLib.get_monotonic_time() < deadline[0]:
                GLib.timeout_add(200, lambda: (evaluate(kind, (code, expected)), False)[1])
            else:
                advance(got)

        view.evaluate_javascript(code, -1, None, None, None, done)

    def on_load(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.grab_focus()
            # The page's own Scan button starts the scan, as a user's click does.
            view.evaluate_javascript("document.querySelector('.topbar__scan-btn').click()", -1, None, None, None,
                                     lambda *_: advance())

    view.connect("load-changed", on_load)
    view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/index.html")
    GLib.timeout_add_seconds(120, lambda: (check("finished in time", False), Gtk.main_quit())[1])
    Gtk.main()
    server.shutdown()
    if failures:
        sys.exit(1)


main()
