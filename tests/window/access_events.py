#!/usr/bin/python3
# What a screen reader gets from the real window through AT-SPI: each notification and the end of a scan come as
# text added to a live region of the right kind, and once more as the window's own notification becoming showing
# (all that Orca 43 speaks), and the tabs are a tab list whose tab names are never changed in
# place and, at the default size, one line beside the filter. Drives the page through AT-SPI actions.
#   access_events.py <model name> <size text>
import sys

import pyatspi
from gi.repository import GLib

MODEL, SIZE = sys.argv[1], sys.argv[2]
reg = pyatspi.Registry
failures = []
added = []  # (politeness, text) of everything added to a live region of the page
shown = []  # the text of each notification that became showing


def text_of(obj, depth=0):
    """The text an alert holds, its own and its descendants', as a reader would gather it."""
    if obj is None or depth > 8:
        return ""
    try:
        own = obj.queryText().getText(0, -1).replace("\ufffc", " ")
    except NotImplementedError:
        own = obj.name or ""
    parts = [own.strip()] + [text_of(obj.getChildAtIndex(i), depth + 1) for i in range(obj.childCount)]
    return " ".join(p for p in parts if p)


def politeness(obj):
    """The live region an object is in, as WebKitGTK tells it: "polite", "assertive", or none."""
    attrs = dict(a.split(":", 1) for a in obj.getAttributes() if ":" in a)
    return attrs.get("container-live") or attrs.get("live")


def on_added(event):
    try:
        live = politeness(event.source)
        if live is None:
            return
        if event.type.startswith("object:children-changed:add"):
            added.append((live, text_of(event.any_data)))
        elif event.type.startswith("object:text-changed:insert"):
            added.append((live, str(event.any_data)))
    except Exception as e:  # an object gone before it was read
        print(f"note: {e}", file=sys.stderr)


def native_notification(obj):
    """A notification of the window's own, outside the page (where WebKitGTK makes an alert one too)."""
    if obj.getRole() != pyatspi.ROLE_NOTIFICATION:
        return False
    parent = obj.parent
    for _ in range(40):
        if parent is None:
            return True
        if parent.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            return False
        parent = parent.parent
    return False


def on_showing(event):
    try:
        if event.detail1 and native_notification(event.source):
            shown.append(text_of(event.source))
    except Exception as e:
        print(f"note: {e}", file=sys.stderr)


def app():
    desktop = reg.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "com.tarnwell.app":
            return a
    return None


def find(pred, obj=None, depth=0):
    obj = obj if obj is not None else app()
    if obj is None or depth > 40:
        return None
    try:
        if pred(obj):
            return obj
        children = [obj.getChildAtIndex(i) for i in range(obj.childCount)]
    except Exception:
        return None
    for child in children:
        hit = find(pred, child, depth + 1)
        if hit is not None:
            return hit
    return None


def named(role, name):
    return lambda o: o.getRole() == role and o.name == name


def tabs():
    tab_list = find(named(pyatspi.ROLE_PAGE_TAB_LIST, "Sources"))
    if tab_list is None:
        return None, []
    return tab_list, [tab_list.getChildAtIndex(i) for i in range(tab_list.childCount)]


def check(what, ok):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def wait(cond, seconds):
    """Runs the main loop until `cond` holds or the time is up; events keep arriving meanwhile."""
    ctx = GLib.MainContext.default()
    end = GLib.get_monotonic_time() + int(seconds * 1e6)
    while GLib.get_monotonic_time() < end:
        while ctx.pending():
            ctx.iteration(False)
        try:
            if cond():
                return True
        except Exception:
            pass
        ctx.iteration(False)
        GLib.usleep(50_000)
    return False


def said(text, how):
    return lambda: any(text in t and live == how for live, t in added)


def spoken(text):
    return lambda: text in shown


reg.registerEventListener(on_added, "object:children-changed", "object:text-changed")
reg.registerEventListener(on_showing, "object:state-changed:showing")
if not wait(lambda: find(named(pyatspi.ROLE_PUSH_BUTTON, "Scan")), 30):
    check("the window's page is on the accessibility bus", False)
    sys.exit(1)

find(named(pyatspi.ROLE_PUSH_BUTTON, "Scan")).queryAction().doAction(0)
total = f"You can recover up to {SIZE}"
check(f'the end of the scan adds "{total}" to a polite live region', wait(said(total, "polite"), 30))
check(f'the end of the scan shows a notification "{total}"', wait(spoken(total), 10))
announcer = find(native_notification)
if announcer is not None:
    box = announcer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    focusable = announcer.getState().contains(pyatspi.STATE_FOCUSABLE) or any(
        announcer.getChildAtIndex(i).getState().contains(pyatspi.STATE_FOCUSABLE) for i in range(announcer.childCount))
    check(f"the notification covers one pixel ({box.width}x{box.height}) and takes no focus",
          box.width <= 1 and box.height <= 1 and not focusable)
check("the filter field is named", find(named(pyatspi.ROLE_ENTRY, "Filter models")) is not None)

tab_list, before = tabs()
names = [t.name for t in before]
check(f"the tabs are a tab list of nine: {names}", tab_list is not None and len(before) == 9 and names[0] == "All 1")
selected = [t.name for t in before if t.getState().contains(pyatspi.STATE_SELECTED)]
check(f"only All is selected: {selected}", selected == ["All 1"])
held = before[0] if before else None
# At the window's default size the tabs, "+ Folder" and the filter share one line in WebKitGTK's own fonts.
tops = {t.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y for t in before}
add = find(named(pyatspi.ROLE_PUSH_BUTTON, "+ Folder")).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
entry = find(named(pyatspi.ROLE_ENTRY, "Filter models")).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
bottom = max((t.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) for t in before), key=lambda e: e.y + e.height)
one_line = len(tops) == 1 and add.y >= min(tops) and add.y + add.height <= bottom.y + bottom.height
check(f"the tabs and + Folder are one line (tops {sorted(tops)}, + Folder at {add.y}), left of the filter", one_line and add.x + add.width <= entry.x)

trash = find(named(pyatspi.ROLE_PUSH_BUTTON, f"Trash {MODEL}"))
check(f'a "Trash {MODEL}" button', trash is not None)
if trash is not None:
    trash.queryAction().doAction(0)
    freed = f"Moved to Trash · freed {SIZE}"
    check(f'the trash adds "{freed}" to a polite live region', wait(said(freed, "polite"), 30))
    check(f'the trash shows a notification "{freed}"', wait(spoken(freed), 10))
    check("the All tab now reads All 0", wait(lambda: tabs()[1][0].name == "All 0", 10))


def kept_name(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_DEFUNCT) or obj.name in ("All 1", "", None)
    except Exception:
        return True  # gone from the bus with its element


check("the tab read as All 1 never reads otherwise", held is not None and kept_name(held))
print(f"added to live regions: {added}", file=sys.stderr)
print(f"notifications shown: {shown}", file=sys.stderr)
sys.exit(1 if failures else 0)
