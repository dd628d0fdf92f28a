"""Drives the window as a screen reader user does, through the
accessibility tree (AT-SPI): fields found and filled by their names,
buttons pressed by name, the numbers and the Process Log read as text.

Usage: screen_reader.py MAILBOX TARGET MISSING CHOSEN
MAILBOX holds three messages, whose subjects are one, two and three; TARGET
is where they go; MISSING is a path that does not exist; CHOSEN is where the
message chosen in the list goes. Exits 0 when every step reads as it should.
"""

import sys
import time

import pyatspi

MAILBOX, TARGET, MISSING, CHOSEN = sys.argv[1:5]


def fail(what):
    print("screen_reader: " + what, file=sys.stderr)
    sys.exit(1)


def until(what, check, seconds=60):
    """Asks `check` until it gives something true; the wait is generous, as
    the machine may be loaded, and ends as soon as the answer is there."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "sifterly":
            return app
    return None


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def named(app, role, name):
    for node in nodes(app):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def control(app, role, name):
    return until('the %s "%s"' % (role, name), lambda: named(app, role, name))


def label_starting(app, start):
    for node in nodes(app):
        if node.getRoleName() == "label" and node.name.startswith(start):
            return node.name
    return None


def log_text(app):
    log = control(app, "text", "Process Log").queryText()
    return log.getText(0, log.characterCount)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def type_into(app, name, text):
    """Puts the text in the field and presses Return there, which commits
    it as the window's own typing does."""
    field = control(app, "text", name)
    field.queryEditableText().setTextContents(text)
    field.queryComponent().grabFocus()
    until(name + " to have the focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def press(app, name):
    button = control(app, "push button", name)
    until('"%s" to be enabled' % name, lambda: sensitive(button))
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    fail('"%s" offers no press action' % name)


def activate(app):
    """Without a window manager nothing gives the window the keyboard, when
    it opens or when a dialog over it closes; a click on a caption does, as
    a desktop does."""
    caption = control(app, "label", "Items Found").queryComponent()
    x, y, width, height = caption.getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")


TAB = 0xFF09
ESCAPE = 0xFF1B
RETURN = 0xFF0D
WINDOW_ROLES = ("frame", "dialog", "window", "application")


def key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def focused(app):
    """The control that has the keyboard, as a screen reader announces it:
    one that can take the keyboard and says it has it (a button box says so
    with its button, a text field's viewport with the field). A table's
    current cell keeps its focused state once the table has lost the
    keyboard, so a cell is taken only where nothing else is."""
    found = [node for node in nodes(app)
             if node.getRoleName() not in WINDOW_ROLES
             and node.getState().contains(pyatspi.STATE_FOCUSED)]
    focusable = [node for node in found if node.getState().contains(pyatspi.STATE_FOCUSABLE)]
    controls = [node for node in focusable if node.getRoleName() != "table cell"]
    return (controls or focusable or found or [None])[0]


def click(node):
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")


def walk_by_tab(app, where, wanted, most=40):
    """Presses Tab alone until the focus comes back to where it began, and
    reads each control reached as a screen reader does: each needs a name,
    and the ones `wanted` are reached in that order."""
    # Where the walk begins may be the window itself, which Tab leaves.
    begun = until("a control of %s to have the focus" % where, lambda: focused(app))
    reached = []
    for _ in range(most):
        before = focused(app)
        key(TAB)
        now = until("Tab to move in %s" % where,
                    lambda: (lambda f: f if f is not None and f != before else None)(focused(app)),
                    seconds=20)
        if (now.getRoleName(), now.name) in reached:
            break
        reached.append((now.getRoleName(), now.name))
    else:
        fail("Tab never came back round in %s from %s: %s" % (where, begun.name, reached))
    unnamed = [role for role, name in reached if not name.strip()]
    if unnamed:
        fail("in %s Tab reaches controls without a name: %s (all: %s)" % (where, unnamed, reached))
    names = [name for _, name in reached]
    # Read round from the first wanted one, as the walk may begin anywhere.
    if wanted[0] in names:
        start = names.index(wanted[0])
        names = names[start:] + names[:start]
    at = 0
    for name in names:
        if at < len(wanted) and name == wanted[at]:
            at += 1
    if at < len(wanted):
        fail("in %s Tab does not reach %s in order; it reads %s" % (where, wanted[at:], reached))
    return reached


app = until("the window in the accessibility tree", application)
activate(app)

# Tab alone walks the whole window in reading order and leaves the log.
# (the form's own order: the boxes, the buttons beside and below them,
# the corner buttons, then the source's Browse, the log and the panel's OK).
walk_by_tab(app, "the window", [
    "Source Mailbox File", "Target Directory", "Browse for the Target Directory", "About",
    "Options…", "Browse for the Source Mailbox File", "Process Log"])

# The About panel: Tab reaches its OK, and Escape closes it as OK does.
press(app, "About")
ok = control(app, "push button", "OK")
until("the About panel to show", lambda: ok.getState().contains(pyatspi.STATE_SHOWING))
activate(app)
walk_by_tab(app, "the window with the About panel", ["Source Mailbox File", "About", "Process Log", "OK"])
key(ESCAPE)
until("Escape to close the About panel", lambda: not ok.getState().contains(pyatspi.STATE_SHOWING))

# Options…: every control reached by Tab has a name; Escape cancels.
press(app, "Options…")
cancel = control(app, "push button", "Cancel")
# A click on a caption gives the dialog the keyboard.
click(named(app, "label", until("the fields' caption", lambda: label_starting(app, "Fields:"))))
walk_by_tab(app, "Options…", ["Numbered: 1-email.eml, 2-email.eml, ...", "OK", "Cancel"])
key(ESCAPE)
until("Escape to close Options…", lambda: named(app, "push button", "Cancel") is None)
activate(app)

# A mailbox typed into its field proposes its target; Count Items finds its
# three messages, and the number is read with what it counts.
type_into(app, "Source Mailbox File", MAILBOX)
type_into(app, "Target Directory", TARGET)
press(app, "Count Items")
until('"Items Found: 3"', lambda: named(app, "label", "Items Found: 3"))
press(app, "Extract")
until('"Items Extracted: 3"', lambda: named(app, "label", "Items Extracted: 3"))
walk_by_tab(app, "the window after a count", [
    "Source Mailbox File", "Target Directory", "Count Items", "Extract",
    "Browse for the Target Directory", "About", "Options…", "Messages…",
    "Browse for the Source Mailbox File", "Process Log"])
until("the success line in the log", lambda: "3 items written to " in log_text(app))

# The list of the messages, read as a table: a row each, the subject in its
# column; the search keeps one row, which is chosen and extracted alone.
type_into(app, "Target Directory", CHOSEN)
press(app, "Messages…")
table_node = control(app, "table", "Messages")
table = table_node.queryTable()
until("the three rows of the list", lambda: table.nRows == 3)
click(until("the list's status line", lambda: label_starting(app, "3 messages") and
            named(app, "label", label_starting(app, "3 messages"))))
walk_by_tab(app, "Messages…", ["Search", "Search the text too", "Messages", "Close"])

# A message chosen in the list: Tab reaches Extract Chosen and Open too, in
# the order they stand; it is opened and its view walked by Tab.
table.addRowSelection(1)
until("Extract Chosen to be enabled",
      lambda: sensitive(control(app, "push button", "Extract Chosen")))
walk_by_tab(app, "Messages… with a message chosen",
            ["Search", "Search the text too", "Messages", "Extract Chosen", "Open", "Close"])
press(app, "Open")
# Qt gives read-only text the role of a label; its text is read all the same.
body = control(app, "label", "Message text")
until("the message's text", lambda: "second" in body.queryText().getText(0, -1))
subject = control(app, "text", "Subject").queryText()
if subject.getText(0, -1) != "two":
    fail("the view's Subject reads %r" % subject.getText(0, -1))
walk_by_tab(app, "the message's view", ["From", "To", "Cc", "Date", "Subject", "Message text",
                                       "Show Source", "Close"])
key(ESCAPE)
until("Escape to close the view", lambda: named(app, "label", "Message text") is None)
table.removeRowSelection(1)
columns = [table.getColumnDescription(c) for c in range(table.nColumns)]
if columns[:4] != ["Number", "Date", "From", "Subject"]:
    fail("the list's columns read %s" % columns)
subjects = [table.getAccessibleAt(r, 3).name for r in range(3)]
if subjects != ["one", "two", "three"]:
    fail("the list reads the subjects %s" % subjects)
search = control(app, "text", "Search")
search.queryEditableText().setTextContents("THR")
until("the search to keep one row", lambda: table.nRows == 1)
if table.getAccessibleAt(0, 0).name != "3":
    fail("the search kept message %s" % table.getAccessibleAt(0, 0).name)
table.addRowSelection(0)
press(app, "Extract Chosen")
until("the chosen message's line in the log", lambda: "1 chosen of 3 items written to " in log_text(app))
activate(app)

# Browse is two buttons, each saying what it chooses.
control(app, "push button", "Browse for the Source Mailbox File")
control(app, "push button", "Browse for the Target Directory")

# A typed path that is no mailbox: the log says why, Count Items is dimmed
# and the last mailbox's number is gone.
type_into(app, "Source Mailbox File", MISSING)
until("the reason in the log", lambda: MISSING + ": No such file or directory" in log_text(app))
until("Count Items to be dimmed", lambda: not sensitive(control(app, "push button", "Count Items")))
found = label_starting(app, "Items Found:")
if found != "Items Found: 0":
    fail('the number reads "%s" after a missing mailbox' % found)
print("screen_reader: every step read as it should")
